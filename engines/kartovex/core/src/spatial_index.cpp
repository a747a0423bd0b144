/*
 * Builds a uniform grid over the map extent to find objects whose boxes meet a query box. Cell
 * contents are stored compactly: m_cellStart holds each cell's start offset into m_cellItems,
 * filled by a counting pass and a placement pass over the same cell ranges. Objects that would
 * cover more cells than largeCells bypass the grid and go to m_large, which every query tests.
 * query() marks hits in a bitset, which removes duplicates and yields ascending ids, and polls the
 * stop callback every 65536 units of work or so.
 */
#include "kartovex/spatial_index.h"

#include <algorithm>
#include <cmath>

namespace kartovex {

SpatialIndex::SpatialIndex(const MapData &map)
    : m_extent(map.extent)
    , m_objectCount(map.objects.size())
{
    m_boxes.reserve(map.objects.size());
    for (const MapObject &o : map.objects)
        m_boxes.push_back(o.box);
    if (!m_extent.valid() || map.objects.empty())
        return;
    // About four objects per cell, at most 512 × 512 cells.
    const int side = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(map.objects.size()) / 4.0)), 1, 512);
    m_columns = side;
    m_rows = side;
    // The minimum size keeps the division in cellRange finite when all boxes share one longitude
    // or latitude.
    m_cellWidth = std::max((m_extent.maxLon - m_extent.minLon) / m_columns, 1e-12);
    m_cellHeight = std::max((m_extent.maxLat - m_extent.minLat) / m_rows, 1e-12);
    const std::size_t cells = static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows);
    // Example: 2500 cells give a threshold of 312; an object covering more cells than that goes to
    // m_large.
    const std::size_t largeCells = std::max<std::size_t>(cells / 8, 16);
    // Cell c is counted in slot c + 1, so after the prefix sum counts[c] is where cell c starts
    // and counts[cells] is the total.
    std::vector<std::uint32_t> counts(cells + 1, 0);
    auto forCells = [&](std::uint32_t id, auto &&action) {
        int x0, y0, x1, y1;
        if (!cellRange(m_boxes[id], x0, y0, x1, y1))
            return;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                action(static_cast<std::size_t>(y) * static_cast<std::size_t>(m_columns) + static_cast<std::size_t>(x));
    };
    auto isLarge = [&](std::uint32_t id) {
        int x0, y0, x1, y1;
        if (!cellRange(m_boxes[id], x0, y0, x1, y1))
            return false;
        return static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1) > largeCells;
    };
    const auto n = static_cast<std::uint32_t>(map.objects.size());
    for (std::uint32_t id = 0; id < n; ++id) {
        if (isLarge(id))
            m_large.push_back(id);
        else
            forCells(id, [&](std::size_t c) { ++counts[c + 1]; });
    }
    for (std::size_t c = 0; c < cells; ++c)
        counts[c + 1] += counts[c];
    m_cellStart = counts;
    m_cellItems.resize(counts[cells]);
    // Per-cell write cursors. Ids are placed in increasing order, so each cell lists its ids in
    // file order.
    std::vector<std::uint32_t> fill(counts.begin(), counts.end() - 1);
    for (std::uint32_t id = 0; id < n; ++id)
        if (!isLarge(id))
            forCells(id, [&](std::size_t c) { m_cellItems[fill[c]++] = id; });
}

bool SpatialIndex::cellRange(const GeoBox &box, int &x0, int &y0, int &x1, int &y1) const
{
    // False means an object is in neither the grid nor m_large, so queries never return it. Edges
    // outside the extent are clamped to the border cells.
    if (!box.valid() || !box.intersects(m_extent) || m_columns == 0)
        return false;
    auto column = [&](double lon) {
        const double c = std::floor((lon - m_extent.minLon) / m_cellWidth);
        return static_cast<int>(std::clamp(c, 0.0, static_cast<double>(m_columns - 1)));
    };
    auto row = [&](double lat) {
        const double r = std::floor((lat - m_extent.minLat) / m_cellHeight);
        return static_cast<int>(std::clamp(r, 0.0, static_cast<double>(m_rows - 1)));
    };
    x0 = column(box.minLon);
    x1 = column(box.maxLon);
    y0 = row(box.minLat);
    y1 = row(box.maxLat);
    return true;
}

std::vector<std::uint32_t> SpatialIndex::query(const GeoBox &box, const std::function<bool()> &stop) const
{
    std::size_t work = 0;
    auto stopped = [&](std::size_t units) {
        work += units;
        if (work < (std::size_t{1} << 16))
            return false;
        work = 0;
        // A stop returns an empty result, not a partial one.
        return stop && stop();
    };
    // Objects spanning several cells are met once per cell: a bit per object
    // removes the repeats and gives file order without sorting, so a query
    // costs the objects it finds, not a sort of all their cell entries.
    std::vector<std::uint64_t> found((m_boxes.size() + 63) / 64, 0);
    std::size_t count = 0;
    auto mark = [&](std::uint32_t id) {
        std::uint64_t &word = found[id >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (id & 63);
        // Only an intersecting object sets its bit, so an object that misses the box is tested
        // again from each cell that lists it.
        if (!(word & bit) && m_boxes[id].intersects(box)) {
            word |= bit;
            ++count;
        }
    };
    for (std::uint32_t id : m_large)
        mark(id);
    int x0, y0, x1, y1;
    if (cellRange(box, x0, y0, x1, y1)) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const std::size_t c =
                    static_cast<std::size_t>(y) * static_cast<std::size_t>(m_columns) + static_cast<std::size_t>(x);
                for (std::uint32_t i = m_cellStart[c]; i < m_cellStart[c + 1]; ++i)
                    mark(m_cellItems[i]);
                // The +1 makes empty cells count as work as well.
                if (stopped(m_cellStart[c + 1] - m_cellStart[c] + 1))
                    return {};
            }
        }
    }
    std::vector<std::uint32_t> result;
    result.reserve(count);
    for (std::size_t w = 0; w < found.size(); ++w) {
        if (stopped(64))
            return {};
        // Each step clears the lowest set bit, and ctz gives its position, so ids come out in
        // ascending order.
        for (std::uint64_t bits = found[w]; bits; bits &= bits - 1)
            result.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
    }
    return result;
}

} // namespace kartovex
