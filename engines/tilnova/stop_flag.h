// The caller's stop flag: an int32 another thread may set at any time.
#pragma once

#include <cstdint>

namespace tilnova {

inline bool stopRequested(const int32_t *flag)
{
    return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

} // namespace tilnova
