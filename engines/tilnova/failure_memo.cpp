#include "failure_memo.h"

#include <engine_abi.h>

namespace tilnova {

std::optional<int32_t> FailureMemo::recall(const CacheKey &key, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto source = sources_.find(SourceKey{key.generation, key.source});
    if (source != sources_.end()) {
        if (now < source->second.second)
            return source->second.first;
        sources_.erase(source);
    }
    auto tile = missing_.find(key);
    if (tile != missing_.end()) {
        if (now < tile->second)
            return 404;
        missing_.erase(tile);
    }
    return std::nullopt;
}

void FailureMemo::note(const CacheKey &key, int32_t result, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (result == 404) {
        if (missing_.size() >= kMaxTiles) {
            std::erase_if(missing_, [&](const auto &entry) { return entry.second <= now; });
            if (missing_.size() >= kMaxTiles)
                missing_.clear();
        }
        missing_[key] = now + kMissingTileRest;
    } else if (result == 403) {
        sources_[SourceKey{key.generation, key.source}] = {403, now + kForbiddenRest};
    } else if (result == TILNOVA_ERROR_NETWORK) {
        sources_[SourceKey{key.generation, key.source}] = {TILNOVA_ERROR_NETWORK,
                                                           now + kUnreachableRest};
    } else if (result == 200) {
        missing_.erase(key);
    }
}

} // namespace tilnova
