// The tile engine behind the exported C functions: settings, the memory and
// disk caches, drawing a view and fetching a tile. Every member function may
// be called from several threads at once.
#pragma once

#include "blitter.h"
#include "disk_store.h"
#include "downloader.h"
#include "failure_memo.h"
#include "memory_cache.h"
#include "settings.h"

#include "engines/engine_abi.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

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
    // HTTP status, or a negative TILNOVA_ERROR_* code. Each tile's recent
    // failure is answered from memory and a failing source rests
    // (failure_memo.h). A stale cached tile is asked for conditionally: a 304
    // refreshes the file's time and answers 200.
    int32_t download(const void *block, int32_t source, int32_t zoom, int32_t x, int32_t y, const int32_t *stopFlag);

    // Zoom of the most recent draw with a valid zoom; 3 before the first.
    int32_t currentZoom() const { return m_zoom.load(std::memory_order_relaxed); }
    Projection projection(int32_t source) const;

    void dropMemoryCache() { m_cache.clear(); }
    const MemoryCache &memoryCache() const { return m_cache; }

private:
    struct Snapshot {
        Settings settings;
        uint32_t generation;
    };

    std::shared_ptr<const Snapshot> snapshot() const;
    TileImagePtr loadTile(const Snapshot &snap, int32_t source, const TileId &tile);
    // Loads the tiles of a view on the calling thread and, when several need
    // decoding, one more thread of its own. checked[i] says tile i was looked
    // for (the stop flag leaves the rest unchecked).
    void loadViewTiles(const Snapshot &snap, int32_t source, const std::vector<TileId> &tiles, const int32_t *stopFlag,
                       std::vector<TileImagePtr> &images, std::vector<char> &checked);
    // A stand-in from a lower zoom for a tile that is not cached, drawn into
    // its place; false when none is cached.
    bool drawFallback(const Snapshot &snap, int32_t source, const TileId &tile, const Canvas &canvas, int left, int top,
                      std::vector<TileId> &absent);
    // Without decoding: whether the tile's cache file is there, not empty
    // and fresh (for a draw the stop flag cut short).
    bool looksCachedAndFresh(const Snapshot &snap, int32_t source, const TileId &tile);
    bool isFresh(const Snapshot &snap, int64_t modified) const;
    bool isFresh(const Snapshot &snap, const TileImage &tile) const { return isFresh(snap, tile.modified); }
    int32_t fetchAndStore(const Snapshot &snap, int32_t source, const TileId &tile, const std::string &url,
                          const int32_t *stopFlag);
    // Remembers a file that could not be set aside, so it is not decoded again.
    bool isKnownBad(const CacheKey &key, const std::string &path);
    void noteBad(const CacheKey &key, const std::string &path);

    mutable std::mutex m_settingsMutex;
    std::shared_ptr<const Snapshot> m_snapshot;
    std::array<std::atomic<int>, kSourceCount> m_projections{};
    std::atomic<int32_t> m_zoom{3};
    MemoryCache m_cache;
    FailureMemo m_failures;
    std::mutex m_badMutex;
    std::unordered_map<CacheKey, TileFileInfo, CacheKeyHash> m_badFiles;
    Downloader m_downloader;
};

} // namespace tilnova
