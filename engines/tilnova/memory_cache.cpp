#include "memory_cache.h"

namespace tilnova {

size_t CacheKeyHash::operator()(const CacheKey &k) const noexcept
{
    uint64_t h = k.generation;
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.source);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.tile.zoom);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.tile.x);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.tile.y);
    return static_cast<size_t>(h ^ (h >> 29));
}

MemoryCache::MemoryCache(int64_t capacityBytes) : capacity_(capacityBytes) {}

void MemoryCache::setCapacity(int64_t capacityBytes)
{
    std::lock_guard lock(mutex_);
    capacity_ = capacityBytes;
    evictLocked();
}

int64_t MemoryCache::capacity() const
{
    std::lock_guard lock(mutex_);
    return capacity_;
}

int64_t MemoryCache::usedBytes() const
{
    std::lock_guard lock(mutex_);
    return used_;
}

TileImagePtr MemoryCache::find(const CacheKey &key)
{
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end())
        return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void MemoryCache::insert(const CacheKey &key, TileImagePtr tile)
{
    if (!tile)
        return;
    std::lock_guard lock(mutex_);
    insertLocked(key, std::move(tile));
}

TileImagePtr MemoryCache::findOrLoad(const CacheKey &key,
                                     const std::function<TileImagePtr()> &loader)
{
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto it = index_.find(key);
            if (it != index_.end()) {
                order_.splice(order_.begin(), order_, it->second);
                return it->second->second;
            }
            if (!loading_.contains(key))
                break;
            loaded_.wait(lock);
        }
        loading_.insert(key);
    }
    TileImagePtr tile;
    try {
        tile = loader();
    } catch (...) {
        std::lock_guard lock(mutex_);
        loading_.erase(key);
        loaded_.notify_all();
        throw;
    }
    std::lock_guard lock(mutex_);
    loading_.erase(key);
    if (tile)
        insertLocked(key, tile);
    loaded_.notify_all();
    return tile;
}

void MemoryCache::clear()
{
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
    used_ = 0;
}

void MemoryCache::insertLocked(const CacheKey &key, TileImagePtr tile)
{
    auto it = index_.find(key);
    if (it != index_.end()) {
        it->second->second = std::move(tile);
        order_.splice(order_.begin(), order_, it->second);
        return;
    }
    order_.emplace_front(key, std::move(tile));
    index_.emplace(key, order_.begin());
    used_ += static_cast<int64_t>(TileImage::byteSize());
    evictLocked();
}

void MemoryCache::evictLocked()
{
    // Keep at least the newest tile so a tiny budget still draws.
    while (used_ > capacity_ && order_.size() > 1) {
        index_.erase(order_.back().first);
        order_.pop_back();
        used_ -= static_cast<int64_t>(TileImage::byteSize());
    }
}

} // namespace tilnova
