// Recent failures, so that the redraw after every pan does not ask a server
// again for what it has just refused: a tile answered 404 is not asked for
// again for 5 minutes, a source that answered 403 rests for 1 minute, and
// one that could not be reached for 10 seconds. Bounded in size.
#pragma once

#include "memory_cache.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tilnova {

class FailureMemo {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kMissingTileRest = std::chrono::minutes(5);
    static constexpr auto kForbiddenRest = std::chrono::minutes(1);
    static constexpr auto kUnreachableRest = std::chrono::seconds(10);
    static constexpr size_t kMaxTiles = 4096;

    // The remembered result for this tile, if any is still in force.
    std::optional<int32_t> recall(const CacheKey &key, Clock::time_point now);
    // Remembers a result worth remembering (404, 403, a network failure).
    void note(const CacheKey &key, int32_t result, Clock::time_point now);

private:
    struct SourceKey {
        uint32_t generation;
        int source;
        auto operator<=>(const SourceKey &) const = default;
    };

    std::mutex mutex_;
    std::unordered_map<CacheKey, Clock::time_point, CacheKeyHash> missing_;
    std::map<SourceKey, std::pair<int32_t, Clock::time_point>> sources_;
};

} // namespace tilnova
