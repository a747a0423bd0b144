/*
 * Keeps each open map together with its derived index, three view projections and ground points,
 * and hands out integer ids for them through one process-wide table. The table and each handle's
 * view state are each guarded by their own mutex, while the map data is only read after
 * construction.
 */
#include "map_handle.h"

#include "map_renderer.h"

namespace kartovex {

// m_index and m_projections read *m_map, so m_map must stay declared before them in the class.
MapHandle::MapHandle(std::unique_ptr<const MapData> map)
    : m_map(std::move(map))
    , m_index(*m_map)
    , m_projections{ViewProjection(m_map->extent, ViewType::Plain), ViewProjection(m_map->extent, ViewType::Isometric),
                    ViewProjection(m_map->extent, ViewType::Perspective)}
{
    // The ground points come from the Plain projection and are shared by all three views.
    m_ground = MapRenderer::groundPoints(*m_map, m_projections[0]);
}

void MapHandle::setState(const ViewState &state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

ViewState MapHandle::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

HandleTable &HandleTable::instance()
{
    // A function-local static is initialised once, even under concurrent first calls.
    static HandleTable table;
    return table;
}

std::int32_t HandleTable::add(std::shared_ptr<MapHandle> handle)
{
    std::lock_guard lock(m_mutex);
    // Ids stop at INT32_MAX, so m_next never overflows and no id is handed out twice.
    if (m_next == INT32_MAX)
        return 0;
    const std::int32_t id = m_next++;
    m_handles.emplace(id, std::move(handle));
    return id;
}

std::shared_ptr<MapHandle> HandleTable::find(std::int32_t id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_handles.find(id);
    return it == m_handles.end() ? nullptr : it->second;
}

void HandleTable::remove(std::int32_t id)
{
    std::shared_ptr<MapHandle> last;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_handles.find(id);
        if (it == m_handles.end())
            return;
        // The pointer is moved out so the possibly last reference is released after the lock is
        // dropped.
        last = std::move(it->second);
        m_handles.erase(it);
    }
    // `last` may free a large map here, outside the lock.
}

} // namespace kartovex
