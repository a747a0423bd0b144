// A token bucket per device: a sustained rate with a burst allowance. Only
// known devices get a bucket, so the map is bounded by the fleet.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace kestrava {

class RateLimiter {
public:
    RateLimiter(double perSecond, double burstSeconds)
        : m_rate(perSecond)
        , m_capacity(perSecond * burstSeconds > 1 ? perSecond * burstSeconds : 1)
    {
    }

    bool allow(int device, std::int64_t nowMs)
    {
        if (m_rate <= 0)
            return true;
        Bucket &b = m_buckets.try_emplace(device, Bucket{m_capacity, nowMs}).first->second;
        const double elapsed = static_cast<double>(nowMs - b.lastMs) / 1000.0;
        if (elapsed > 0) {
            b.tokens = b.tokens + elapsed * m_rate < m_capacity ? b.tokens + elapsed * m_rate : m_capacity;
            b.lastMs = nowMs;
        }
        if (b.tokens < 1)
            return false;
        b.tokens -= 1;
        return true;
    }

private:
    struct Bucket {
        double tokens;
        std::int64_t lastMs;
    };
    double m_rate;
    double m_capacity;
    std::unordered_map<int, Bucket> m_buckets;
};

} // namespace kestrava
