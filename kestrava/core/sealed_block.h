// An immutable block of doubles in a sealed memfd: filled once, then sealed
// against any write, shrink or grow, so it can be handed to any number of
// clients as a file descriptor and mapped by them without copying.
#pragma once

#include <QString>
#include <cstddef>
#include <memory>

namespace kestrava {

class SealedBlock {
public:
    ~SealedBlock();
    SealedBlock(const SealedBlock &) = delete;
    SealedBlock &operator=(const SealedBlock &) = delete;

    int fd() const { return m_fd; }
    std::size_t doubles() const { return m_doubles; }

    // Creates a block of `doubles` values; fill(ptr) writes them, then the
    // block is sealed. Null with *error set on failure.
    template<typename Fill>
    static std::shared_ptr<const SealedBlock> create(std::size_t doubles, Fill fill, QString *error)
    {
        double *p = nullptr;
        auto block = begin(doubles, &p, error);
        if (!block)
            return nullptr;
        fill(p);
        if (!block->finish(p, error))
            return nullptr;
        return block;
    }

private:
    SealedBlock(int fd, std::size_t doubles)
        : m_fd(fd)
        , m_doubles(doubles)
    {
    }
    static std::shared_ptr<SealedBlock> begin(std::size_t doubles, double **mapping, QString *error);
    bool finish(double *mapping, QString *error);

    int m_fd = -1;
    std::size_t m_doubles = 0;
};

} // namespace kestrava
