// Uniform grid over a map's extent: which objects may touch a box.
#pragma once

#include "kartovex/map_data.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kartovex {

class SpatialIndex {
public:
    SpatialIndex() = default;
    explicit SpatialIndex(const MapData &map);

    // Indices of objects whose box meets `box`, ascending (file order).
    // `stop` is read now and then; when it answers true the result is empty.
    std::vector<std::uint32_t> query(const GeoBox &box, const std::function<bool()> &stop = {}) const;
    std::size_t objectCount() const { return m_objectCount; }

private:
    bool cellRange(const GeoBox &box, int &x0, int &y0, int &x1, int &y1) const;

    GeoBox m_extent;
    int m_columns = 0;
    int m_rows = 0;
    double m_cellWidth = 1.0;
    double m_cellHeight = 1.0;
    std::vector<std::uint32_t> m_cellStart; // CSR layout: m_columns * m_rows + 1 entries
    std::vector<std::uint32_t> m_cellItems;
    std::vector<std::uint32_t> m_large; // objects spanning much of the grid, checked always
    std::vector<GeoBox> m_boxes;
    std::size_t m_objectCount = 0;
};

} // namespace kartovex
