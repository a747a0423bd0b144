// The tile engine behind the exported C functions: settings, the memory and
// disk caches, drawing a view and fetching a tile. Every member function may
// be called from several threads at once.
#pragma once

#include "downloader.h"
#include "failure_memo.h"
#include "memory_cache.h"
#include "settings.h"

#include <engine_abi.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace tilnova {

// The engine's record behind TileRequest::block.
struct TileBlock {
    uint32_t magic;
    int32_t source;
    int32_t zoom;
    int32_t x;
    int32_t y;
};
inline constexpr uint32_t kTileBlockMagic = 0x564E4C54; // "TLNV"

// Shown where neither the tile nor a lower-zoom stand-in is cached.
inline constexpr uint32_t kBackgroundColour = 0xFFE4E2DE;

// Fallback searches at most this many levels up (a 256-times enlargement).
inline constexpr int kMaxFallbackLevels = 8;

struct DrawArgs {
    const EngineBitmap *target = nullptr;
    int32_t centreX = 0;
    int32_t centreY = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t zoom = 0;
    int32_t source = 0;
    TileRequestList *newList = nullptr;
    const int32_t *stopFlag = nullptr;
};

class Engine {
public:
    explicit Engine(Settings settings);

    // Replaces the settings; tiles decoded under the old ones are dropped.
    void applySettings(Settings settings);
    std::shared_ptr<const Settings> settings() const;

    // Returns the number of requests appended to args.newList.
    int32_t draw(const DrawArgs &args);
    // HTTP status, or a negative TILNOVA_ERROR_* code. Recent 404, 403 and
    // network failures are answered from memory (failure_memo.h).
    int32_t download(const void *block, int32_t source, int32_t zoom, int32_t x, int32_t y,
                     const int32_t *stopFlag);

    // Zoom of the most recent draw with a valid zoom; 3 before the first.
    int32_t currentZoom() const { return zoom_.load(std::memory_order_relaxed); }
    Projection projection(int32_t source) const;

    void dropMemoryCache() { cache_.clear(); }
    const MemoryCache &memoryCache() const { return cache_; }

private:
    struct Snapshot {
        Settings settings;
        uint32_t generation;
    };

    std::shared_ptr<const Snapshot> snapshot() const;
    TileImagePtr loadTile(const Snapshot &snap, int32_t source, const TileId &tile);
    bool isFresh(const Snapshot &snap, const TileImage &tile) const;

    mutable std::mutex settingsMutex_;
    std::shared_ptr<const Snapshot> snapshot_;
    std::array<std::atomic<int>, kSourceCount> projections_{};
    std::atomic<int32_t> zoom_{3};
    MemoryCache cache_;
    FailureMemo failures_;
    Downloader downloader_;
};

} // namespace tilnova
