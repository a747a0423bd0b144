#pragma once

#include <atomic>

// A value the window's thread writes and the render thread may read at any
// time. Copying takes the current value, so a struct holding it can still be
// snapshotted by plain copy.
template<typename T>
class RelaxedAtomic {
public:
    RelaxedAtomic(T value = T{}) noexcept
        : m_value(value)
    {
    }
    RelaxedAtomic(const RelaxedAtomic &other) noexcept
        : m_value(other.load())
    {
    }
    RelaxedAtomic &operator=(const RelaxedAtomic &other) noexcept
    {
        store(other.load());
        return *this;
    }
    RelaxedAtomic &operator=(T value) noexcept
    {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }

    T load() const noexcept { return m_value.load(std::memory_order_relaxed); }
    void store(T value) noexcept { m_value.store(value, std::memory_order_relaxed); }

    const std::atomic<T> &atomic() const noexcept { return m_value; }

    // For C interfaces that read the value through its address atomically.
    const T *address() const noexcept { return reinterpret_cast<const T *>(&m_value); }

private:
    static_assert(sizeof(std::atomic<T>) == sizeof(T) && std::atomic<T>::is_always_lock_free);
    std::atomic<T> m_value;
};
