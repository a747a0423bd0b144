/*
 * Keeps recent results per tile and a failure breaker per source, both under one mutex and both
 * keyed by settings generation. recall answers from the tile's entry first, then from its source's
 * rest. note drops neutral results, clears both records on 200, stores the tile's result, and
 * feeds only server failures to the breaker.
 */
#include "failure_memo.h"

#include "engines/engine_abi.h"

#include <algorithm>

namespace tilnova {

namespace {

// Results that say nothing about the server: nothing to remember.
bool isNeutral(int32_t result)
{
    // RESTING is neutral so that an answer given from memory never feeds the memo again.
    return result == TILNOVA_ERROR_STOPPED || result == TILNOVA_ERROR_ARGUMENT || result == TILNOVA_ERROR_NO_SERVER ||
        result == TILNOVA_ERROR_RESTING;
}

} // namespace

std::optional<int32_t> FailureMemo::recall(const CacheKey &key, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    auto tile = m_tiles.find(key);
    if (tile != m_tiles.end() && now < tile->second.until)
        return tile->second.result;
    auto source = m_sources.find(SourceKey{key.generation, key.source});
    if (source != m_sources.end() && now < source->second.restUntil)
        return TILNOVA_ERROR_RESTING;
    return std::nullopt;
}

void FailureMemo::note(const CacheKey &key, int32_t result, Clock::time_point now)
{
    if (isNeutral(result))
        return;
    std::lock_guard lock(m_mutex);
    const SourceKey sourceKey{key.generation, key.source};
    if (result == 200) {
        m_tiles.erase(key);
        m_sources.erase(sourceKey);
        return;
    }
    rememberTile(key, result, now);
    if (result == 404 || result == 403)
        m_sources.erase(sourceKey);
    else if (result != TILNOVA_ERROR_CACHE)
        countFailure(m_sources[sourceKey], key.tile, now);
}

void FailureMemo::rememberTile(const CacheKey &key, int32_t result, Clock::time_point now)
{
    // When full and the key is new, expired entries go first; if that frees nothing, the map is
    // emptied.
    if (m_tiles.size() >= kMaxTiles && !m_tiles.contains(key)) {
        std::erase_if(m_tiles, [&](const auto &entry) { return entry.second.until <= now; });
        if (m_tiles.size() >= kMaxTiles)
            m_tiles.clear();
    }
    TileEntry &entry = m_tiles[key];
    // Only identical results in a row grow the count. A third timeout in a row gives 10 s doubled
    // twice, 40 s.
    entry.failures = entry.result == result ? entry.failures + 1 : 1;
    entry.result = result;
    if (result == 404) {
        entry.until = now + kMissingTileRest;
    } else if (result == 403) {
        entry.until = now + kForbiddenTileRest;
    } else {
        Clock::duration rest = kFirstRetryRest;
        for (int i = 1; i < entry.failures && rest < kLongestRetryRest; ++i)
            rest *= 2;
        entry.until = now + std::min<Clock::duration>(rest, kLongestRetryRest);
    }
}

void FailureMemo::countFailure(Breaker &breaker, const TileId &tile, Clock::time_point now)
{
    if (std::find(breaker.failedTiles.begin(), breaker.failedTiles.end(), tile) == breaker.failedTiles.end())
        breaker.failedTiles.push_back(tile);
    // An open breaker trips at kBreakerFailures distinct tiles. After a trip, any failure once the
    // rest has ended trips it again at once, while failures during the rest only collect. Rests
    // run 5, 10, 20 s and so on, up to 5 minutes.
    const bool trip = breaker.tripped ? now >= breaker.restUntil : int(breaker.failedTiles.size()) >= kBreakerFailures;
    if (!trip)
        return;
    breaker.tripped = true;
    breaker.failedTiles.clear();
    breaker.restUntil = now + breaker.nextRest;
    breaker.nextRest = std::min<Clock::duration>(breaker.nextRest * 2, kLongestSourceRest);
}

} // namespace tilnova
