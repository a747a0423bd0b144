/*
 * Creates an anonymous memory file, sizes it and maps it writable for the caller to fill, then
 * unmaps and seals it. The descriptor stays open for the block's lifetime and is closed by the
 * destructor.
 */
#include "core/sealed_block.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kestrava {

namespace {
// Reads errno, so it must run straight after the failing system call.
QString sysError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

SealedBlock::~SealedBlock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<SealedBlock> SealedBlock::begin(std::size_t doubles, double **mapping, QString *error)
{
    // Seals can only be added later to a memfd created with MFD_ALLOW_SEALING.
    const int fd = ::memfd_create("kestrava-track", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        if (error)
            *error = sysError("memfd_create");
        return nullptr;
    }
    // Owned from here on, so each failure return below closes the descriptor through the
    // destructor.
    std::shared_ptr<SealedBlock> block(new SealedBlock(fd, doubles));
    const std::size_t bytes = doubles * sizeof(double);
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        if (error)
            *error = sysError("ftruncate");
        return nullptr;
    }
    *mapping = nullptr;
    // A zero-length mmap fails, so an empty block gets no mapping and *mapping stays null.
    if (bytes > 0) {
        void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            if (error)
                *error = sysError("mmap");
            return nullptr;
        }
        *mapping = static_cast<double *>(p);
    }
    return block;
}

bool SealedBlock::finish(double *mapping, QString *error)
{
    // The writable mapping must go before F_SEAL_WRITE is accepted.
    if (mapping)
        ::munmap(mapping, m_doubles * sizeof(double));
    // F_SEAL_SEAL stops any later change to the seal set, so the other three seals can't be
    // lifted.
    if (::fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        if (error)
            *error = sysError("sealing the track block");
        return false;
    }
    return true;
}

} // namespace kestrava
