/*
 * Builds two pixel grids that answer which track point or event glyph lies under the pointer.
 * Points are numbered across all tracks, and markers across all lists. Each cell stores 1 plus the
 * number of the last item recorded there, so later drawing overwrites earlier and 0 means empty.
 * m_trackStarts and m_listStarts turn a number back into a list and an offset by binary search.
 * The track grid extends HitRadius cells past each edge of the view, so points just off the view
 * can still be found; addTracks and addMarkers fill the grids, and trackAt and markerAt only read
 * them.
 */
#include "render/hit_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The glyph of an event at pixel (px, py) covers px - 8 .. px + 15 and
// py - 8 .. py + 15 (24 × 24, top-left 8 up and left).
constexpr int GlyphBefore = 8;
constexpr int GlyphSize = 24;
constexpr int32_t Block = 4096; // points projected at a time

} // namespace

// Negative sizes become 0. Each row of the point grid carries HitRadius extra cells on both sides,
// so an 800-wide view gives rows of 812.
THitGrid::THitGrid(int32_t viewWidth, int32_t viewHeight)
    : m_width(std::max(viewWidth, 0))
    , m_height(std::max(viewHeight, 0))
    , m_pointStride(m_width + 2 * HitRadius)
{
}

bool THitGrid::addTracks(const TTrackList &tracks, const TrackProjector &projector, const std::atomic<int32_t> &stop)
{
    m_tracks = tracks;
    m_trackStarts.clear();
    // The grid is reallocated cleared, so a second call replaces the earlier points instead of
    // adding to them.
    m_points.assign(size_t(m_pointStride) * size_t(m_height + 2 * HitRadius), 0);
    std::vector<double> xy(2 * size_t(Block));
    int64_t number = 0;
    for (const auto &track : tracks) {
        m_trackStarts.push_back(number);
        // A null track, or one without coordinates, counts as having no points but still gets a
        // start.
        const int32_t points = track && track->Coords ? track->Count / TrackProjector::PointStride : 0;
        for (int32_t first = 0; first < points; first += Block) {
            // Stop is checked once per block of 4096 points.
            if (stop.load(std::memory_order_relaxed) != 0)
                return false;
            const int32_t count = std::min(Block, points - first);
            projector.project(track->Coords + int64_t(first) * TrackProjector::PointStride, count, xy.data());
            for (int32_t i = 0; i < count; ++i) {
                // Shifted into the widened grid: pixel -6 lands in cell 0, and pixels up to just
                // under width + 6 land in the last cell.
                const double x = xy[2 * size_t(i)] + HitRadius;
                const double y = xy[2 * size_t(i) + 1] + HitRadius;
                // Written so that a NaN is left out.
                if (!(x >= 0 && x < m_pointStride && y >= 0 && y < m_height + 2 * HitRadius))
                    continue;
                // Example: the third point (first 0, i 2) of a track whose start is 10 is stored
                // as 13.
                const int64_t id = number + first + i + 1;
                if (id > std::numeric_limits<uint32_t>::max())
                    return false; // beyond four thousand million points: the rest is not asked about
                m_points[size_t(y) * size_t(m_pointStride) + size_t(x)] = uint32_t(id);
            }
        }
        number += points;
    }
    return true;
}

bool THitGrid::addMarkers(const TEventLists &events, const std::array<bool, EventListCount> &shown,
                          const GeoToPixel &toPixel, const std::atomic<int32_t> &stop)
{
    m_events = events;
    int64_t number = 0;
    bool any = false;
    for (int list = 0; list < EventListCount; ++list) {
        m_listStarts[size_t(list)] = number;
        if (!shown[size_t(list)]) {
            // Hidden lists still advance the numbering, so numbers match positions in events().
            number += events[size_t(list)].size();
            continue;
        }
        const QList<TPointDouble> &points = events[size_t(list)];
        for (qsizetype i = 0; i < points.size(); ++i) {
            if (stop.load(std::memory_order_relaxed) != 0)
                return false;
            double px = 0, py = 0;
            if (!toPixel(points[i].x, points[i].y, px, py))
                continue;
            // The drawing's own test: on the view with all four edges.
            if (!(px >= 0 && px <= m_width && py >= 0 && py <= m_height))
                continue;
            if (!any) {
                // Allocated only once a marker lands on the view; until then markerAt returns no
                // hit at once. The grid is (w + 1) × (h + 1) because the edge test lets px equal w
                // and py equal h.
                m_markers.assign(size_t(m_width + 1) * size_t(m_height + 1), 0);
                any = true;
            }
            const int64_t id = number + i + 1;
            if (id > std::numeric_limits<uint32_t>::max())
                return false;
            m_markers[size_t(py) * size_t(m_width + 1) + size_t(px)] = uint32_t(id);
        }
        number += points.size();
    }
    return true;
}

// Scans the 13 × 13 block around (x, y), keeping the id with the smallest squared distance and,
// among equals, the larger id, which was drawn later.
TTrackHit THitGrid::trackAt(int32_t x, int32_t y) const
{
    TTrackHit hit;
    if (m_points.empty() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return hit;
    int best = HitRadius * HitRadius + 1;
    uint32_t bestId = 0;
    for (int dy = -HitRadius; dy <= HitRadius; ++dy) {
        // x lies inside the view and dx within ±HitRadius, so every cell read lies inside the
        // widened row and needs no bounds check.
        const uint32_t *row =
            m_points.data() + size_t(y + HitRadius + dy) * size_t(m_pointStride) + size_t(x + HitRadius);
        for (int dx = -HitRadius; dx <= HitRadius; ++dx) {
            const uint32_t id = row[dx];
            const int distance = dx * dx + dy * dy;
            if (id != 0 && (distance < best || (distance == best && id > bestId))) {
                best = distance;
                bestId = id;
            }
        }
    }
    if (bestId == 0)
        return hit;
    const int64_t number = int64_t(bestId) - 1;
    // Example: starts {0, 5, 5, 9} and number 6 give the first start above 6 at index 3, so the
    // hit is track 2, point 1.
    const auto after = std::upper_bound(m_trackStarts.begin(), m_trackStarts.end(), number);
    // Tracks without points share their start with the next one: the last
    // of equal starts is the track that holds the point.
    hit.track = int(after - m_trackStarts.begin()) - 1;
    hit.point = int32_t(number - m_trackStarts[size_t(hit.track)]);
    return hit;
}

TMarkerHit THitGrid::markerAt(int32_t x, int32_t y) const
{
    TMarkerHit hit;
    if (m_markers.empty() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return hit;
    uint32_t top = 0;
    // A glyph drawn at px covers px - 8..px + 15, so events covering x lie at x - 15..x + 8. The
    // block is clipped to the grid, whose last row and column are h and w, and its largest id is
    // the one drawn last.
    const int32_t firstY = std::max(0, y - (GlyphSize - GlyphBefore - 1));
    const int32_t lastY = std::min(m_height, y + GlyphBefore);
    const int32_t firstX = std::max(0, x - (GlyphSize - GlyphBefore - 1));
    const int32_t lastX = std::min(m_width, x + GlyphBefore);
    for (int32_t py = firstY; py <= lastY; ++py) {
        const uint32_t *row = m_markers.data() + size_t(py) * size_t(m_width + 1);
        for (int32_t px = firstX; px <= lastX; ++px)
            top = std::max(top, row[px]);
    }
    if (top == 0)
        return hit;
    const int64_t number = int64_t(top) - 1;
    // Lists with equal starts resolve as in trackAt, to the last of them, which holds the event.
    const auto after = std::upper_bound(m_listStarts.begin(), m_listStarts.end(), number);
    hit.list = int(after - m_listStarts.begin()) - 1;
    hit.index = int32_t(number - m_listStarts[size_t(hit.list)]);
    return hit;
}
