// Recent failures, so that the redraw after every pan does not ask a server
// again for what it has just refused, and a failing server is left alone.
//
// Each tile keeps its own result: a 404 is not asked for again for 5
// minutes, a 403 for 1 minute; other failures (timeouts, 5xx, bodies that
// are not images, a cache that cannot be written) are retried after 10 s,
// then 20 s, 40 s ... up to 10 minutes. One bad tile never answers for
// another.
//
// A source rests only after kBreakerFailures failures of different tiles in
// a row with no success between them (a circuit breaker): first for 5 s,
// each new trip twice as long up to 5 minutes. After a rest one more failure
// trips it again; one success closes it. A 404 or a 403 is a sound answer
// of a working server about that one tile (a server may refuse some tiles
// and serve the rest) and counts as a success here; a failed cache write is
// no fault of the server and does not count at all.
#pragma once

#include "memory_cache.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tilnova {

class FailureMemo {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kMissingTileRest = std::chrono::minutes(5);
    static constexpr auto kForbiddenTileRest = std::chrono::minutes(1);
    static constexpr auto kFirstRetryRest = std::chrono::seconds(10);
    static constexpr auto kLongestRetryRest = std::chrono::minutes(10);
    static constexpr int kBreakerFailures = 5;
    static constexpr auto kFirstSourceRest = std::chrono::seconds(5);
    static constexpr auto kLongestSourceRest = std::chrono::minutes(5);
    static constexpr size_t kMaxTiles = 4096;

    // The remembered result for this tile while it is in force, else
    // TILNOVA_ERROR_RESTING while the tile's source rests.
    std::optional<int32_t> recall(const CacheKey &key, Clock::time_point now);
    // Records the result of a request for this tile (200 after any success).
    void note(const CacheKey &key, int32_t result, Clock::time_point now);

private:
    struct TileEntry {
        int32_t result;
        Clock::time_point until;
        int failures; // in a row, for the growing retry interval
    };
    struct SourceKey {
        uint32_t generation;
        int source;
        auto operator<=>(const SourceKey &) const = default;
    };
    struct Breaker {
        std::vector<TileId> failedTiles; // different tiles failed since the last success
        bool tripped = false; // has rested since the last success
        Clock::time_point restUntil{};
        Clock::duration nextRest = kFirstSourceRest;
    };

    void rememberTile(const CacheKey &key, int32_t result, Clock::time_point now);
    void countFailure(Breaker &breaker, const TileId &tile, Clock::time_point now);

    std::mutex m_mutex;
    std::unordered_map<CacheKey, TileEntry, CacheKeyHash> m_tiles;
    std::map<SourceKey, Breaker> m_sources;
};

} // namespace tilnova
