// One open map of the engine: immutable map data, index and projections,
// plus the view parameters of the last SetParameters under a mutex, so the
// user-interface thread may convert points while the render thread draws.
#pragma once

#include "kartovex/clip.h"
#include "kartovex/map_data.h"
#include "kartovex/projection.h"
#include "kartovex/spatial_index.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kartovex {

struct ViewState {
    int offsetX = 0;
    int offsetY = 0;
    double pixelsPerMetre = 0.0; // 0 until the first SetParameters
    const std::int32_t *level = nullptr;
    double scaleFactor = 1.0;
    ViewType view = ViewType::Plain;

    int currentLevel() const
    {
        // The program owns the level and may change it at any time.
        return level ? __atomic_load_n(level, __ATOMIC_RELAXED) : 0;
    }
};

class MapHandle {
public:
    explicit MapHandle(std::unique_ptr<const MapData> map);

    const MapData &map() const { return *m_map; }
    const SpatialIndex &index() const { return m_index; }
    const ViewProjection &projection(ViewType view) const { return m_projections[static_cast<std::size_t>(view)]; }
    // Map points in ground metres; the three views share one ground projection.
    const std::vector<PointF> &groundPoints() const { return m_ground; }

    void setState(const ViewState &state);
    ViewState state() const;

private:
    std::unique_ptr<const MapData> m_map;
    SpatialIndex m_index;
    std::array<ViewProjection, 3> m_projections;
    std::vector<PointF> m_ground;
    mutable std::mutex m_mutex;
    ViewState m_state;
};

// Handles given to the program: small positive integers, never reused while
// the engine is loaded. A handle found here stays alive for whoever holds
// the returned pointer, even if it is closed meanwhile.
class HandleTable {
public:
    static HandleTable &instance();
    std::int32_t add(std::shared_ptr<MapHandle> handle);
    std::shared_ptr<MapHandle> find(std::int32_t id) const;
    void remove(std::int32_t id);

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::int32_t, std::shared_ptr<MapHandle>> m_handles;
    std::int32_t m_next = 1;
};

} // namespace kartovex
