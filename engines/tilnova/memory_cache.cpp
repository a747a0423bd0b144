/*
 * Keeps decoded tiles in a mutex-guarded least-recently-used list. m_order holds entries with the
 * most recent at the front, m_index maps each key to its node, and m_used grows by one fixed tile
 * size per entry. Every hit and every re-insert moves the node to the front. New entries and
 * setCapacity drop tiles from the back until usage fits or one tile remains. findOrLoad records
 * in-progress keys in m_loading, and other callers for the same key wait on m_loaded until that
 * load ends.
 */
#include "memory_cache.h"

namespace tilnova {

size_t CacheKeyHash::operator()(const CacheKey &k) const noexcept
{
    // Folds generation, source, zoom, x and y into one 64-bit value by multiply-and-add. It then
    // xors the high bits down, so the low bits the buckets use depend on every field.
    uint64_t h = k.generation;
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.source);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.tile.zoom);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.tile.x);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(k.tile.y);
    return static_cast<size_t>(h ^ (h >> 29));
}

MemoryCache::MemoryCache(int64_t capacityBytes)
    : m_capacity(capacityBytes)
{
}

void MemoryCache::setCapacity(int64_t capacityBytes)
{
    std::lock_guard lock(m_mutex);
    m_capacity = capacityBytes;
    evictLocked();
}

int64_t MemoryCache::capacity() const
{
    std::lock_guard lock(m_mutex);
    return m_capacity;
}

int64_t MemoryCache::usedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_used;
}

TileImagePtr MemoryCache::find(const CacheKey &key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, it->second);
    return it->second->second;
}

void MemoryCache::insert(const CacheKey &key, TileImagePtr tile)
{
    if (!tile)
        return;
    std::lock_guard lock(m_mutex);
    insertLocked(key, std::move(tile));
}

TileImagePtr MemoryCache::findOrLoad(const CacheKey &key, const std::function<TileImagePtr()> &loader)
{
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            auto it = m_index.find(key);
            if (it != m_index.end()) {
                m_order.splice(m_order.begin(), m_order, it->second);
                return it->second->second;
            }
            if (!m_loading.contains(key))
                break;
            // Any finished load wakes the loop, which looks the key up again. A null or thrown
            // load leaves the key uncached and out of m_loading, so one waiter breaks out and
            // loads it itself.
            m_loaded.wait(lock);
        }
        m_loading.insert(key);
    }
    TileImagePtr tile;
    try {
        tile = loader();
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_loading.erase(key);
        m_loaded.notify_all();
        throw;
    }
    std::lock_guard lock(m_mutex);
    m_loading.erase(key);
    if (tile)
        insertLocked(key, tile);
    m_loaded.notify_all();
    return tile;
}

void MemoryCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_index.clear();
    m_order.clear();
    m_used = 0;
}

void MemoryCache::insertLocked(const CacheKey &key, TileImagePtr tile)
{
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        // Replacing the tile under an existing key leaves m_used unchanged, since every tile
        // counts the same byteSize().
        it->second->second = std::move(tile);
        m_order.splice(m_order.begin(), m_order, it->second);
        return;
    }
    m_order.emplace_front(key, std::move(tile));
    m_index.emplace(key, m_order.begin());
    m_used += static_cast<int64_t>(TileImage::byteSize());
    evictLocked();
}

void MemoryCache::evictLocked()
{
    // Keep at least the newest tile so a tiny budget still draws.
    while (m_used > m_capacity && m_order.size() > 1) {
        m_index.erase(m_order.back().first);
        m_order.pop_back();
        m_used -= static_cast<int64_t>(TileImage::byteSize());
    }
}

} // namespace tilnova
