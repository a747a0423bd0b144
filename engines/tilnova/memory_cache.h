// Decoded tiles in memory, least recently used first out, bounded in bytes.
// Shared by the threads that draw: a tile that one thread is decoding is
// waited for by the others instead of being decoded twice.
#pragma once

#include "tile_image.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace tilnova {

struct CacheKey {
    uint32_t generation; // settings generation: a reload never serves old tiles
    int source;
    TileId tile;
    friend bool operator==(const CacheKey &, const CacheKey &) = default;
};

struct CacheKeyHash {
    size_t operator()(const CacheKey &k) const noexcept;
};

class MemoryCache {
public:
    explicit MemoryCache(int64_t capacityBytes);

    void setCapacity(int64_t capacityBytes);
    int64_t capacity() const;
    int64_t usedBytes() const;

    TileImagePtr find(const CacheKey &key);
    void insert(const CacheKey &key, TileImagePtr tile);
    // The cached tile, else the loader's result (cached when not null). The
    // loader runs without the lock; concurrent callers for one key wait for it.
    TileImagePtr findOrLoad(const CacheKey &key, const std::function<TileImagePtr()> &loader);
    void clear();

private:
    using Order = std::list<std::pair<CacheKey, TileImagePtr>>;

    void insertLocked(const CacheKey &key, TileImagePtr tile);
    void evictLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_loaded;
    Order m_order; // front: most recently used
    std::unordered_map<CacheKey, Order::iterator, CacheKeyHash> m_index;
    std::unordered_set<CacheKey, CacheKeyHash> m_loading;
    int64_t m_capacity;
    int64_t m_used = 0;
};

} // namespace tilnova
