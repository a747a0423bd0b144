/*
 * Renders one map view into a QImage through Drawer, whose run() goes in a fixed order. It clears
 * the picture, builds the sheet outline, queries the spatial index for the visible box and sorts
 * the results into areas, lines and points. Areas and lines are then projected and clipped into
 * shared point pools up to a point budget; anything beyond the budget is projected again, a piece
 * at a time, where it is drawn. The sheet, areas and lines are filled by SpanRaster in one or two
 * horizontal bands, on up to two threads that only read those pools. Symbols and labels follow on
 * the calling thread through QPainter and LabelPlacer, with tick() polling the stop callback and
 * progress reported at fixed percentages.
 */
#include "map_renderer.h"

#include "glyph_cache.h"
#include "kartovex/clip.h"
#include "label_placer.h"
#include "map_style.h"
#include "span_raster.h"
#include "stroker.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <thread>

namespace kartovex {
namespace {

// 32768 units of work pass between reads of the stop callback; tick() counts objects visited and
// points projected against this figure.
constexpr std::size_t kWorkPerStopCheck = std::size_t{1} << 15; // points or objects: well under a millisecond
// Geometry is clipped to the picture grown by this many pixels on every side, so wide strokes
// entering from outside are still drawn while far-off coordinates are cut away.
constexpr double kGuardMargin = 256.0; // pixels beyond the picture kept before clipping
// A picture of fewer rows is filled as one band on this thread.
constexpr int kMinRowsToSplit = 256; // smaller pictures are not worth a second thread
// Projected geometry kept for the whole draw; what lies beyond is projected
// again, a piece at a time, where it is drawn. Bounds the draw's memory
// whatever the map holds.
constexpr std::size_t kCachedPointBudget = std::size_t{1} << 19;
// Lines and areas beyond the budget are projected 4096 points at a time; neighbouring pieces share
// one point, so a piece holds up to 4097.
constexpr std::size_t kPiece = 4096; // points projected at a time beyond the budget
// Marks a line or area whose geometry is not in the pools.
constexpr std::uint32_t kNotCached = 0xffffffffu;

// A line in view: its pixels' runs in the shared pool, or kNotCached.
struct ProjectedLine {
    // Index into m_map.objects.
    std::uint32_t id;
    // Stroke width in pixels, after depth, clamping and the style scale.
    float width;
    std::uint16_t order; // layer and rank, the drawing order
    // Half-open range of entries in m_lineRuns; both ends are kNotCached for a line beyond the
    // point budget.
    std::uint32_t firstRun, endRun;
};

// An area in view: its clipped rings in the shared pool, or kNotCached.
struct AreaShape {
    std::uint32_t id;
    // Half-open range of entries in m_areaRings, or kNotCached in both.
    std::uint32_t firstRing, endRing;
};

// What one thread fills: its rows of the picture and its scratch space.
struct Band {
    // Each band has its own raster over its rows of the picture and its own scratch vectors, so
    // two bands never write the same memory; both poll the one stop callback.
    Band(const PixelTarget &rows, const SpanRaster::StopCheck &stop)
        : raster(rows)
    {
        raster.setStop(&stop);
    }
    SpanRaster raster;
    std::vector<PointF> projected, clipped;
    std::vector<std::uint32_t> runs;
};

// Packs the layer into the high byte and the rank, shifted by 128 and clamped to 0 to 255, into
// the low byte, so sorting by the result orders by layer and then by rank: layer 2 with rank 5
// gives (2 << 8) | 133 = 645. drawLines and drawLabels split the value back with >> 8 and & 0xff.
std::uint16_t drawingOrder(const LineStyle &style)
{
    return static_cast<std::uint16_t>((static_cast<int>(style.layer) << 8) | std::clamp(style.rank + 128, 0, 255));
}

// Copies points [begin, end) into a QPolygonF for the label code.
QPolygonF runPolygon(const std::vector<PointF> &points, std::size_t begin, std::size_t end)
{
    QPolygonF poly;
    poly.reserve(static_cast<qsizetype>(end - begin));
    for (std::size_t i = begin; i < end; ++i)
        poly.append(QPointF(points[i].x, points[i].y));
    return poly;
}

// Symbols already drawn, in a coarse grid of the picture, so that finding
// whether a new one touches any costs the few in its cells.
class DrawnBoxes {
public:
    // One cell per 32 pixels, over the picture plus 64 pixels of margin on each side: an
    // 800-pixel-wide picture has (800 + 128) / 32 + 1 = 30 columns.
    DrawnBoxes(int width, int height)
        : m_columns((width + 2 * kMargin) / kCell + 1)
        , m_rows((height + 2 * kMargin) / kCell + 1)
        , m_cells(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows))
    {
    }
    // True when any stored box in the cells that this box covers intersects it; a box stored in
    // several cells may be tested more than once, which does not change the answer.
    bool intersects(const QRectF &box) const
    {
        bool found = false;
        visit(box, [&](const std::vector<QRectF> &cell) {
            found = found || std::any_of(cell.begin(), cell.end(), [&](const QRectF &d) { return d.intersects(box); });
        });
        return found;
    }
    void add(const QRectF &box)
    {
        // The box is stored in every cell it overlaps, so a query through any of those cells finds
        // it.
        visit(box, [&](std::vector<QRectF> &cell) { cell.push_back(box); });
    }

private:
    static constexpr int kCell = 32, kMargin = 64;
    template<typename Visit>
    void visit(const QRectF &box, Visit &&fn) const
    {
        // Cell index of a coordinate, shifted by the margin and clamped, so boxes beyond the grid
        // land in the border cells instead of out of range.
        const auto index = [](double v, int count) {
            return std::clamp(static_cast<int>(std::floor((v + kMargin) / kCell)), 0, count - 1);
        };
        const int x0 = index(box.left(), m_columns), x1 = index(box.right(), m_columns);
        const int y0 = index(box.top(), m_rows), y1 = index(box.bottom(), m_rows);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                fn(const_cast<std::vector<QRectF> &>(m_cells[static_cast<std::size_t>(y * m_columns + x)]));
    }
    int m_columns, m_rows;
    std::vector<std::vector<QRectF>> m_cells;
};

class Drawer {
public:
    Drawer(const MapData &map, const SpatialIndex &index, const ViewProjection &view, const RenderParams &params,
           QImage &target, const MapRenderer::StopCheck &stop, const MapRenderer::Progress &progress,
           std::span<const PointF> ground)
        : m_map(map)
        , m_index(index)
        , m_view(view)
        , m_params(params)
        , m_target(target)
        , m_stop(stop)
        , m_progress(progress)
        , m_ground(ground.size() == map.points.size() ? ground : std::span<const PointF>{})
        , m_pixels{reinterpret_cast<std::uint32_t *>(target.bits()), target.width(), target.height(),
                   static_cast<int>(target.bytesPerLine() / 4)}
        , m_raster(m_pixels)
        , m_profile(styleProfileOf(map))
    {
        // The shared raster, which LabelPlacer uses later, polls the same stop callback.
        m_raster.setStop(&m_stop);
        m_ox = params.offsetX + kPixelCentre;
        m_oy = params.offsetY + kPixelCentre;
        // m_guard clips geometry to the picture plus kGuardMargin; m_viewRect, inset by 2 pixels,
        // clips the lines that names may follow and the areas that names are placed in.
        m_guard = ClipRect{-kGuardMargin, -kGuardMargin, target.width() + kGuardMargin, target.height() + kGuardMargin};
        m_viewRect = ClipRect{2.0, 2.0, target.width() - 2.0, target.height() - 2.0};
        // The level is held within the map's range and the style scale between 0.25 and 4.
        m_level = std::clamp(params.level, map.minLevel(), map.maxLevel());
        m_scale = std::clamp(params.styleScale, 0.25, 4.0);
        // In a perspective view, the depth at the picture's centre is the reference that depthAt
        // divides by; it is kept above zero so that the division is defined.
        if (view.view() == ViewType::Perspective && params.pixelsPerMetre > 0) {
            double e, n;
            view.viewToGround((target.width() / 2.0 - params.offsetX) / params.pixelsPerMetre,
                              (target.height() / 2.0 - params.offsetY) / params.pixelsPerMetre, e, n);
            m_centreDepth = std::max(view.depthScale(e, n), 1e-6);
        }
        // Catches a NaN scale, which std::clamp passes through unchanged.
        if (!(m_scale > 0))
            m_scale = 1.0;
    }

    bool run()
    {
        // Clearing first gives every pixel outside the sheet the outside colour.
        clearTarget();
        prepareSheet();
        report(5);
        const GeoBox box = MapRenderer::visibleBox(m_view, m_params, m_target.width(), m_target.height());
        // The index query can stop early through m_stop, so a stop is checked after it.
        const std::vector<std::uint32_t> ids = m_index.query(box, m_stop);
        if (stopped())
            return false;
        std::vector<std::uint32_t> areas, lines, points;
        for (std::uint32_t id : ids) {
            if (tick(1))
                return false;
            const MapObject &o = m_map.objects[id];
            // A point stays when it is visible at this level or when its style keeps it at coarser
            // levels; areas and lines must be visible at the level.
            if (o.kind == ObjectKind::Point) {
                if (!m_map.visibleAt(o, m_level) && !keptAtCoarserLevel(o))
                    continue;
                points.push_back(id);
            } else if (m_map.visibleAt(o, m_level)) {
                (o.kind == ObjectKind::Area ? areas : lines).push_back(id);
            }
        }
        // prepareAreas rewrites areas in drawing order, and drawLabels later walks them in that
        // same order.
        if (stopped() || !prepareAreas(areas) || stopped() || !projectLines(lines))
            return false;
        report(40);
        // All raster filling, including the helper thread's, finishes here before a QPainter opens
        // on the same image.
        if (!fillBands())
            return false;
        report(70);
        // Symbols and text go through QPainter: small shapes only, which
        // Qt fills on this thread.
        QPainter painter(&m_target);
        // m_painter points at this local painter and is used only by drawPoints and drawLabels
        // during this call.
        m_painter = &painter;
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        if (stopped() || !drawPoints(points))
            return false;
        report(80);
        // With drawText off, labels are skipped entirely.
        if (m_params.drawText && !drawLabels(areas))
            return false;
        report(100);
        return !stopped();
    }

private:
    bool stopped() const { return m_stop && m_stop(); }
    // Counts work on the render thread; reads the stop flag every kWorkPerStopCheck units.
    bool tick(std::size_t units)
    {
        // A single large count still triggers just one read: tick(40000) passes 32768, reads the
        // flag and starts the count again from zero.
        m_work += units;
        if (m_work < kWorkPerStopCheck)
            return false;
        m_work = 0;
        return stopped();
    }
    void report(int value) const
    {
        if (m_progress)
            m_progress(value);
    }

    // Settlements of a topographic sheet stay at the coarser levels by class.
    bool keptAtCoarserLevel(const MapObject &o) const
    {
        // A point is kept when the current level is above its own highest level, no higher than
        // its style's keepToLevel, and the point has geometry to draw.
        return m_level > o.highestLevel && m_level <= pointStyle(o.type, m_profile).keepToLevel && o.partCount > 0;
    }

    std::span<const PartRef> pointParts(const MapObject &o) const
    {
        // Points kept from a coarser level use their parts at their own highest level.
        return m_map.visibleAt(o, m_level) ? m_map.partsAt(o, m_level) : m_map.partsAt(o, o.highestLevel);
    }

    static std::uint32_t argb(const QColor &c) { return c.rgba(); }

    // Rasterises what has been added to the band's raster in the given colour; returns false when
    // stopped.
    bool fill(Band &band, const QColor &colour, FillRule rule) { return band.raster.fill(argb(colour), rule, m_stop); }

    // Sheet, areas and lines: the top and bottom halves of the picture are
    // filled at once, on this thread and one of our own (never Qt's pool).
    bool fillBands()
    {
        const int height = m_target.height();
        const int wordsPerLine = m_pixels.wordsPerLine;
        if (height < kMinRowsToSplit) {
            Band whole(m_pixels, m_stop);
            return fillBand(whole);
        }
        const int split = height / 2;
        // The upper band takes the first split rows and the lower band starts split rows further
        // down, with the same stride: 600 rows give 300 rows to each.
        Band upper(PixelTarget{m_pixels.bits, m_pixels.width, split, wordsPerLine, 0}, m_stop);
        Band lower(PixelTarget{m_pixels.bits + static_cast<std::ptrdiff_t>(split) * wordsPerLine, m_pixels.width,
                               height - split, wordsPerLine, split},
                   m_stop);
        bool upperWhole = false;
        // The helper thread fills the upper band while this thread fills the lower one, and both
        // results are read only after the join. Band code reads only the pools and styles and
        // polls stopped(), never tick(), whose counter is not shared between threads.
        std::thread helper([&] { upperWhole = fillBand(upper); });
        const bool lowerWhole = fillBand(lower);
        helper.join();
        return upperWhole && lowerWhole;
    }

    // Short-circuits, so a band stops at the first step that reports a stop.
    bool fillBand(Band &band) { return drawBackground(band) && drawAreas(band) && drawLines(band); }

    PointF toScreen(const GeoPoint &p) const
    {
        double u, v;
        m_view.toView(p.lon, p.lat, u, v);
        // View units times pixelsPerMetre, plus the offset, give pixels.
        return PointF{u * m_params.pixelsPerMetre + m_ox, v * m_params.pixelsPerMetre + m_oy};
    }

    // The index form uses the precomputed ground point when there is one, skipping the projection
    // from longitude and latitude.
    PointF toScreen(std::size_t pointIndex) const
    {
        if (m_ground.empty())
            return toScreen(m_map.points[pointIndex]);
        double u, v;
        m_view.groundToView(m_ground[pointIndex].x, m_ground[pointIndex].y, u, v);
        return PointF{u * m_params.pixelsPerMetre + m_ox, v * m_params.pixelsPerMetre + m_oy};
    }

    double depthAt(std::size_t pointIndex) const
    {
        // Outside perspective views every depth is 1.
        if (m_view.view() != ViewType::Perspective)
            return 1.0;
        double e, n;
        if (m_ground.empty())
            m_view.ground().forward(m_map.points[pointIndex].lon, m_map.points[pointIndex].lat, e, n);
        else
            e = m_ground[pointIndex].x, n = m_ground[pointIndex].y;
        // Relative to the view's centre, so a zoomed-in part keeps full-size text.
        return std::clamp(m_view.depthScale(e, n) / m_centreDepth, 0.6, 1.25);
    }

    // Projects points [first, first + n), merging vertices closer than a pixel: the scale cannot show them.
    void project(std::size_t first, std::size_t n, std::vector<PointF> &out) const
    {
        out.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const PointF s = toScreen(first + i);
            // A point is skipped when it lies within 1 pixel of the last kept point on both axes,
            // but the first and last points are always kept: from (0,0), (0.5,0.2), (0.6,0.3) the
            // first and third are kept.
            if (!out.empty() && i + 1 < n && std::fabs(s.x - out.back().x) < 1.0 && std::fabs(s.y - out.back().y) < 1.0)
                continue;
            out.push_back(s);
        }
    }
    void project(const PartRef &part, std::vector<PointF> &out) const
    {
        project(part.firstPoint, part.pointCount, out);
    }

    // Calls `piece` with the part projected kPiece points at a time, each
    // piece starting at the last point of the one before; false when stopped.
    template<typename Piece>
    bool forEachPiece(const PartRef &part, std::vector<PointF> &out, const SpanRaster &raster, Piece &&piece) const
    {
        const std::size_t n = part.pointCount;
        // Pieces start every kPiece points and reach one point past the next start, so
        // neighbouring pieces join without a gap: 10000 points make pieces 0 to 4096, 4096 to 8192
        // and 8192 to 9999. A part of fewer than two points makes no piece.
        for (std::size_t begin = 0; begin + 1 < n; begin += kPiece) {
            if (raster.cancelled() || stopped())
                return false;
            project(part.firstPoint + begin, std::min(kPiece + 1, n - begin), out);
            // The flag tells the callback that it has the part's first piece.
            piece(out, begin == 0);
        }
        return true;
    }

    // Row by row rather than with QPainter, whose large fills go to Qt's
    // global thread pool, which the render thread's owner knows nothing of.
    void clearTarget()
    {
        const QRgb colour = outsideColour().rgba(); // opaque: premultiplied equals plain
        for (int y = 0; y < m_target.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(m_target.scanLine(y));
            std::fill(line, line + m_target.width(), colour);
        }
    }

    // The map's sheet: its extent, edges sampled so curved views stay right.
    void prepareSheet()
    {
        const GeoBox &e = m_map.extent;
        std::vector<PointF> ring;
        // Each edge of the extent is sampled in 16 steps, and the last edge stops short of the
        // first corner, where the ring closes: 17 + 16 + 16 + 15 = 64 points.
        constexpr int steps = 16;
        for (int i = 0; i <= steps; ++i)
            ring.push_back(toScreen({e.minLon + (e.maxLon - e.minLon) * i / steps, e.minLat}));
        for (int i = 1; i <= steps; ++i)
            ring.push_back(toScreen({e.maxLon, e.minLat + (e.maxLat - e.minLat) * i / steps}));
        for (int i = 1; i <= steps; ++i)
            ring.push_back(toScreen({e.maxLon - (e.maxLon - e.minLon) * i / steps, e.maxLat}));
        for (int i = 1; i < steps; ++i)
            ring.push_back(toScreen({e.minLon, e.maxLat - (e.maxLat - e.minLat) * i / steps}));
        std::vector<PointF> scratch;
        // The ring is clipped to the guard rectangle into m_sheet; an empty m_sheet means no part
        // of the sheet is near the picture.
        clipPolygon(ring, m_guard, m_sheet, scratch);
    }

    // Filled by our own rasteriser, never by QPainter (see clearTarget).
    bool drawBackground(Band &band)
    {
        if (m_sheet.empty())
            return true;
        // Returns a copy of the sheet moved by (dx, dy), used for the board and the shadow.
        auto shifted = [&](double dx, double dy) {
            std::vector<PointF> moved = m_sheet;
            for (PointF &p : moved)
                p = PointF{p.x + dx, p.y + dy};
            return moved;
        };
        if (m_view.view() != ViewType::Plain) {
            // A board under the sheet gives the tilted views their depth.
            band.raster.addRing(shifted(0, 7 * m_scale));
            if (!fill(band, QColor(0x9a, 0x94, 0x88), FillRule::NonZero))
                return false;
            band.raster.addRing(shifted(5 * m_scale, 12 * m_scale));
            if (!fill(band, QColor(0, 0, 0, 40), FillRule::NonZero))
                return false;
        }
        band.raster.addRing(m_sheet);
        return fill(band, landColour(), FillRule::NonZero);
    }

    // Projects and clips the areas once, in drawing order (`ids` follows it).
    bool prepareAreas(std::vector<std::uint32_t> &ids)
    {
        // Sorting (layer, id) pairs stably keeps the index's order within each layer.
        std::vector<std::pair<int, std::uint32_t>> ordered; // layer, id
        ordered.reserve(ids.size());
        for (std::uint32_t id : ids)
            ordered.emplace_back(areaStyle(m_map.objects[id].type, m_profile).layer, id);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<PointF> projected, clipped, scratch;
        for (std::size_t k = 0; k < ordered.size(); ++k) {
            const std::uint32_t id = ordered[k].second;
            // ids is rewritten in drawing order, including the areas skipped below, so labels
            // follow the same order.
            ids[k] = id;
            if (tick(1))
                return false;
            const MapObject &o = m_map.objects[id];
            const AreaStyle style = areaStyle(o.type, m_profile);
            // A style with no fill and no outline draws nothing, so the area gets no AreaShape.
            if (style.fill.alpha() == 0 && !style.outline.isValid())
                continue;
            const auto parts = m_map.partsAt(o, m_level);
            std::size_t pointCount = 0;
            for (const PartRef &part : parts)
                pointCount += part.pointCount;
            // The budget is checked for each area separately, so after one area overflows, a later
            // and smaller one can still be cached.
            if (m_areaPoints.size() + pointCount > kCachedPointBudget) {
                // Projected again where it is filled, a piece at a time.
                m_areaShapes.push_back(AreaShape{id, kNotCached, kNotCached});
                continue;
            }
            if (tick(pointCount))
                return false;
            const auto firstRing = static_cast<std::uint32_t>(m_areaRings.size());
            double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
            for (const PartRef &part : parts) {
                project(part, projected);
                clipPolygon(projected, m_guard, clipped, scratch);
                // A ring clipped to fewer than three points encloses nothing and is dropped.
                if (clipped.size() < 3)
                    continue;
                for (const PointF &p : clipped) {
                    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
                }
                m_areaRings.push_back(static_cast<std::uint32_t>(m_areaPoints.size()));
                m_areaPoints.insert(m_areaPoints.end(), clipped.begin(), clipped.end());
            }
            const auto endRing = static_cast<std::uint32_t>(m_areaRings.size());
            // An area with no ring left, or under 0.7 pixels across in both directions, is taken
            // back out of the pools by resizing them to where its first ring started.
            if (endRing == firstRing || (maxX - minX < 0.7 && maxY - minY < 0.7)) {
                if (endRing > firstRing)
                    m_areaPoints.resize(m_areaRings[firstRing]);
                m_areaRings.resize(firstRing);
                continue;
            }
            m_areaShapes.push_back(AreaShape{id, firstRing, endRing});
        }
        return true;
    }

    std::span<const PointF> areaRing(std::uint32_t ring) const
    {
        // A ring ends where the next one begins, or at the end of the pool for the last ring,
        // which relies on rings being appended in order with nothing in between.
        const std::size_t begin = m_areaRings[ring];
        const std::size_t end = ring + 1 < m_areaRings.size() ? m_areaRings[ring + 1] : m_areaPoints.size();
        return {m_areaPoints.data() + begin, end - begin};
    }

    // An area beyond the cached budget, straight from the map: edges go to the
    // raster unclipped (it drops rows outside the band and clamps columns), the
    // outline is clipped a piece at a time.
    bool addAreaPieces(Band &band, const MapObject &o, bool outline, double width)
    {
        // Parts of fewer than three points are skipped; each remaining part is closed by one edge
        // or stroke from its last point back to its first.
        for (const PartRef &part : m_map.partsAt(o, m_level)) {
            if (part.pointCount < 3)
                continue;
            PointF first{}, last{};
            bool whole =
                forEachPiece(part, band.projected, band.raster, [&](const std::vector<PointF> &piece, bool start) {
                    if (piece.empty())
                        return;
                    if (start)
                        first = piece.front();
                    if (outline) {
                        band.clipped.clear();
                        band.runs.clear();
                        clipPolyline(piece, m_guard, band.clipped, band.runs);
                        forEachRun(band.clipped, band.runs,
                                   [&](std::span<const PointF> run) { addStroke(band.raster, run, width); });
                    } else {
                        // In fill mode the projected edges go in unclipped.
                        for (std::size_t i = 0; i + 1 < piece.size(); ++i)
                            band.raster.addEdge(piece[i], piece[i + 1]);
                    }
                    last = piece.back();
                });
            if (!whole)
                return false;
            const PointF closing[2] = {last, first};
            if (outline)
                addStroke(band.raster, closing, width);
            else
                band.raster.addEdge(last, first);
        }
        return !band.raster.cancelled();
    }

    template<typename Run>
    static void forEachRun(const std::vector<PointF> &points, const std::vector<std::uint32_t> &runs, Run &&run)
    {
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const std::size_t begin = runs[r];
            const std::size_t end = r + 1 < runs.size() ? runs[r + 1] : points.size();
            // Runs of fewer than two points hold no segment and are skipped.
            if (end - begin >= 2)
                run(std::span<const PointF>(points.data() + begin, end - begin));
        }
    }

    bool drawAreas(Band &band)
    {
        for (const AreaShape &shape : m_areaShapes) {
            const MapObject &o = m_map.objects[shape.id];
            const AreaStyle style = areaStyle(o.type, m_profile);
            const bool cached = shape.firstRing != kNotCached;
            // The fill comes first and the outline is filled separately afterwards, so the outline
            // lies over the area's own fill.
            if (style.fill.alpha() > 0) {
                std::size_t rings = 0;
                if (cached) {
                    for (std::uint32_t r = shape.firstRing; r < shape.endRing; ++r)
                        band.raster.addRing(areaRing(r));
                    rings = shape.endRing - shape.firstRing;
                } else {
                    if (!addAreaPieces(band, o, false, 0.0)) {
                        // On a stop the raster is cleared, so half-added edges do not stay in it.
                        band.raster.clear();
                        return false;
                    }
                    rings = m_map.partsAt(o, m_level).size();
                }
                // One ring fills the same under both rules but faster non-zero;
                // several may be holes of each other, which takes even-odd.
                const FillRule rule = rings == 1 ? FillRule::NonZero : FillRule::EvenOdd;
                if (!fill(band, style.fill, rule))
                    return false;
            }
            if (style.outline.isValid()) {
                if (cached) {
                    for (std::uint32_t r = shape.firstRing; r < shape.endRing; ++r)
                        addStroke(band.raster, areaRing(r), 0.8 * m_scale, true);
                } else if (!addAreaPieces(band, o, true, 0.8 * m_scale)) {
                    band.raster.clear();
                    return false;
                }
                if (!fill(band, style.outline, FillRule::NonZero))
                    return false;
            }
        }
        return true;
    }

    // Depth at the middle point of the line's first part, used for both the line's width and its
    // label size.
    double lineDepth(const MapObject &o) const
    {
        const auto parts = m_map.partsAt(o, m_level);
        return parts.empty() ? 1.0 : depthAt(parts.front().firstPoint + parts.front().pointCount / 2);
    }

    bool projectLines(const std::vector<std::uint32_t> &ids)
    {
        std::vector<PointF> projected;
        for (std::uint32_t id : ids) {
            if (tick(1))
                return false;
            const MapObject &o = m_map.objects[id];
            const auto parts = m_map.partsAt(o, m_level);
            if (parts.empty())
                continue;
            const LineStyle style = lineStyle(o.type, m_profile);
            const double depth = lineDepth(o);
            const double metres = style.widthMetres * m_params.pixelsPerMetre * depth;
            // Width in metres becomes pixels at this depth, is bounded by the style's minimum
            // (times depth) and maximum, then multiplied by the style scale: 10 m at 0.2 pixels
            // per metre and depth 1 gives 2 pixels, inside bounds of 1 to 6, and 3 pixels at scale
            // 1.5.
            const double width = std::clamp(metres, style.minWidth * depth, style.maxWidth) * m_scale;
            ProjectedLine line{id, static_cast<float>(width), drawingOrder(style), kNotCached, kNotCached};
            std::size_t pointCount = 0;
            for (const PartRef &part : parts)
                pointCount += part.pointCount;
            // An overflowing line is kept with kNotCached runs and is projected again when drawn.
            if (m_linePoints.size() + pointCount > kCachedPointBudget) {
                m_lines.push_back(line); // projected again where it is drawn
                continue;
            }
            if (tick(pointCount))
                return false;
            line.firstRun = static_cast<std::uint32_t>(m_lineRuns.size());
            for (const PartRef &part : parts) {
                project(part, projected);
                // clipPolyline appends the part's clipped runs to the pools, so one line's runs
                // stay contiguous.
                clipPolyline(projected, m_guard, m_linePoints, m_lineRuns);
            }
            line.endRun = static_cast<std::uint32_t>(m_lineRuns.size());
            // A cached line with nothing left after clipping is not drawn.
            if (line.endRun > line.firstRun)
                m_lines.push_back(line);
        }
        // A stable sort by layer and then rank; drawLines needs each layer's lines to be
        // contiguous.
        std::stable_sort(m_lines.begin(), m_lines.end(),
                         [](const ProjectedLine &a, const ProjectedLine &b) { return a.order < b.order; });
        return !stopped();
    }

    LineStyle styleOf(const ProjectedLine &line) const { return lineStyle(m_map.objects[line.id].type, m_profile); }

    // Calls `run` with each run of the line's pixels: from the pool, or
    // projected and clipped again a piece at a time. `continued` is true for
    // a piece that goes on from the one before. False when stopped.
    template<typename Run>
    bool forEachLineRun(Band &band, const ProjectedLine &line, Run &&run)
    {
        // Cached runs are never continuations, so each one starts its own dash pattern and tie
        // spacing.
        if (line.firstRun != kNotCached) {
            for (std::uint32_t r = line.firstRun; r < line.endRun; ++r) {
                const std::size_t begin = m_lineRuns[r];
                const std::size_t end = r + 1 < m_lineRuns.size() ? m_lineRuns[r + 1] : m_linePoints.size();
                if (end - begin >= 2)
                    run(std::span<const PointF>(m_linePoints.data() + begin, end - begin), false);
                if (band.raster.cancelled())
                    return false;
            }
            return true;
        }
        for (const PartRef &part : m_map.partsAt(m_map.objects[line.id], m_level)) {
            const bool whole =
                forEachPiece(part, band.projected, band.raster, [&](const std::vector<PointF> &piece, bool start) {
                    band.clipped.clear();
                    band.runs.clear();
                    clipPolyline(piece, m_guard, band.clipped, band.runs);
                    bool first = true;
                    forEachRun(band.clipped, band.runs, [&](std::span<const PointF> r) {
                        // Only the first run of a piece other than the part's first, and only if
                        // it still begins at the piece's first point, continues the previous
                        // piece; a run cut by clipping starts afresh.
                        run(r,
                            first && !start && std::abs(r.front().x - piece.front().x) < 1e-9 &&
                                std::abs(r.front().y - piece.front().y) < 1e-9);
                        first = false;
                    });
                });
            if (!whole)
                return false;
        }
        return !band.raster.cancelled();
    }

    // One line is one shape: its runs (and dashes) are filled together, so
    // overlaps inside it do not darken and the stop flag is read between rows.
    // Dashes are stroked as they are found along the line, never listed.
    bool strokeLine(Band &band, const ProjectedLine &line, const QColor &colour, double width,
                    std::span<const double> dashes = {})
    {
        // One dash state serves the whole line and is reset at every run that does not continue
        // the one before, so dashes carry on across piece seams.
        DashState dash;
        const bool whole = forEachLineRun(band, line, [&](std::span<const PointF> run, bool continued) {
            if (dashes.empty()) {
                addStroke(band.raster, run, width);
                return;
            }
            if (!continued)
                dash = DashState{};
            addDashedStroke(band.raster, run, dashes, width, dash);
        });
        if (!whole) {
            band.raster.clear();
            return false;
        }
        // All runs and dashes are filled in one non-zero pass, so coverage does not add up where
        // the line overlaps itself.
        return fill(band, colour, FillRule::NonZero);
    }

    // Cross ties of a railway, every `spacing` pixels along each run.
    bool drawTies(Band &band, const ProjectedLine &line, const QColor &colour, double length, double spacing)
    {
        // Ties fall at spacing / 2 and then every spacing along each run: with a spacing of 6, at
        // 3, 9 and 15 pixels.
        double next = spacing / 2;
        double travelled = 0.0;
        const bool whole = forEachLineRun(band, line, [&](std::span<const PointF> run, bool continued) {
            if (!continued) {
                next = spacing / 2;
                travelled = 0.0;
            }
            for (std::size_t i = 1; i < run.size() && !band.raster.cancelled(); ++i) {
                const PointF a = run[i - 1], b = run[i];
                const double segment = std::hypot(b.x - a.x, b.y - a.y);
                if (!(segment > 1e-9))
                    continue;
                // Unit direction of the segment; (-uy, ux) is its normal, along which each tie is
                // stroked, length long and 1 pixel wide.
                const double ux = (b.x - a.x) / segment, uy = (b.y - a.y) / segment;
                // Places every tie that falls within this segment; next carries over between
                // segments, so the spacing holds around bends.
                while (next <= travelled + segment && !band.raster.cancelled()) {
                    const double t = next - travelled;
                    const PointF c{a.x + ux * t, a.y + uy * t};
                    const PointF tie[2] = {{c.x - uy * length / 2, c.y + ux * length / 2},
                                           {c.x + uy * length / 2, c.y - ux * length / 2}};
                    addStroke(band.raster, tie, 1.0);
                    next += spacing;
                }
                travelled += segment;
            }
        });
        if (!whole) {
            band.raster.clear();
            return false;
        }
        return fill(band, colour, FillRule::NonZero);
    }

    static std::vector<double> dashPattern(Qt::PenStyle style, double width)
    {
        // Dash lengths are multiples of the stroke width, with a 1-pixel minimum: a 3-pixel
        // DashLine gives 12 on and 6 off. Any other pen style is drawn solid.
        const double unit = std::max(width, 1.0);
        switch (style) {
        case Qt::DashLine:
            return {4 * unit, 2 * unit};
        case Qt::DotLine:
            return {1 * unit, 2 * unit};
        case Qt::DashDotLine:
            return {4 * unit, 2 * unit, 1 * unit, 2 * unit};
        default:
            return {};
        }
    }

    bool drawLines(Band &band)
    {
        // The stretch of lines in the given layer, found from its first member to the first line
        // of another layer; this is right only because m_lines is sorted by order, which keeps
        // each layer contiguous.
        auto layerRange = [&](LineLayer layer) {
            const int wanted = static_cast<int>(layer);
            auto first = std::find_if(m_lines.begin(), m_lines.end(),
                                      [&](const ProjectedLine &l) { return (l.order >> 8) == wanted; });
            auto last =
                std::find_if(first, m_lines.end(), [&](const ProjectedLine &l) { return (l.order >> 8) != wanted; });
            return std::make_pair(first, last);
        };
        // Layers are drawn in this fixed order, each over the ones before it.
        for (LineLayer layer :
             {LineLayer::Ground, LineLayer::Water, LineLayer::Road, LineLayer::Rail, LineLayer::Overlay}) {
            const auto [first, last] = layerRange(layer);
            if (layer == LineLayer::Road) {
                // Casings of all roads first, so crossings join cleanly.
                for (auto it = first; it != last; ++it) {
                    const LineStyle s = styleOf(*it);
                    // Only roads at least 2 pixels wide get a casing, drawn 1.6 scaled pixels
                    // wider than the road.
                    if (s.casing.isValid() && it->width >= 2.0 &&
                        !strokeLine(band, *it, s.casing, it->width + 1.6 * m_scale))
                        return false;
                }
            }
            for (auto it = first; it != last; ++it) {
                const LineStyle s = styleOf(*it);
                if (layer == LineLayer::Rail) {
                    if (!strokeLine(band, *it, s.color, it->width))
                        return false;
                    // A railway gets either ties or, when at least 2.5 pixels wide, a 4-on 4-off
                    // dash in the casing colour down its middle, at 0.55 of its width.
                    if (s.ties) {
                        if (!drawTies(band, *it, s.color, it->width + 4.0 * m_scale, 6.0 * m_scale))
                            return false;
                    } else if (it->width >= 2.5) {
                        const double dash[] = {4.0, 4.0};
                        if (!strokeLine(band, *it, s.casing, it->width * 0.55, dash))
                            return false;
                    }
                    continue;
                }
                if (!strokeLine(band, *it, s.color, it->width, dashPattern(s.dash, it->width)))
                    return false;
            }
        }
        return !stopped();
    }

    // Symbols by priority: settlements first, larger before smaller; a
    // lesser symbol that would touch one already drawn is left out, so a
    // whole sheet does not turn into a carpet of dots.
    bool drawPoints(const std::vector<std::uint32_t> &ids)
    {
        QPainter &p = *m_painter;
        struct Candidate {
            std::uint32_t id;
            int priority;
        };
        std::vector<Candidate> candidates;
        candidates.reserve(ids.size());
        for (std::uint32_t id : ids)
            candidates.push_back({id, pointStyle(m_map.objects[id].type, m_profile).priority});
        // A stable sort, highest priority first, keeping the index's order among equals; m_symbols
        // inherits this order.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate &a, const Candidate &b) { return a.priority > b.priority; });
        DrawnBoxes drawn(m_target.width(), m_target.height());
        for (const Candidate &candidate : candidates) {
            if (tick(64))
                return false;
            const std::uint32_t id = candidate.id;
            const PointStyle style = pointStyle(m_map.objects[id].type, m_profile);
            const MapObject &o = m_map.objects[id];
            const auto parts = pointParts(o);
            if (parts.empty())
                continue;
            const PointF s = toScreen(std::size_t{parts.front().firstPoint});
            // Symbols more than 20 pixels outside the picture are skipped.
            if (s.x < -20 || s.y < -20 || s.x > m_target.width() + 20 || s.y > m_target.height() + 20)
                continue;
            const QPointF c(s.x, s.y);
            const double depth = depthAt(parts.front().firstPoint);
            const double scale = m_scale * depth; // farther symbols are smaller
            // The radius is 4 scaled pixels by default; a city's grows with citySize, to 1.8 + 0.6
            // * 4 = 4.2 at size 4 and scale 1; a spot height's is 1.3 and a label-only point's is
            // 0.
            double r = 4.0 * scale;
            if (style.glyph == PointGlyph::City)
                r = (1.8 + 0.6 * style.citySize) * scale;
            else if (style.glyph == PointGlyph::SpotHeight)
                r = 1.3 * scale;
            else if (style.glyph == PointGlyph::LabelOnly)
                r = 0.0;
            const QRectF box(c.x() - r - 1, c.y() - r - 1, 2 * r + 2, 2 * r + 2);
            // Cities are always drawn, even over other symbols. Every drawn symbol, including a
            // label-only point with its 2-pixel box, is added for later symbols to avoid.
            if (style.glyph != PointGlyph::City && drawn.intersects(box))
                continue;
            drawn.add(box);
            if (style.glyph == PointGlyph::City) {
                p.setPen(QPen(QColor(0xff, 0xff, 0xff), 1.2 * scale));
                p.setBrush(style.color);
                // Cities of size 4 and above are drawn as squares, smaller ones as circles.
                if (style.citySize >= 4)
                    p.drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
                else
                    p.drawEllipse(c, r, r);
            } else if (style.glyph == PointGlyph::SpotHeight) {
                p.setPen(Qt::NoPen);
                p.setBrush(style.color);
                p.drawEllipse(c, r, r);
            } else if (style.glyph == PointGlyph::LabelOnly) {
                // the label is the symbol
            } else if (style.glyph == PointGlyph::Summit) {
                p.setPen(QPen(QColor(0xff, 0xff, 0xff), 1.0 * scale));
                p.setBrush(style.color);
                const QPointF tri[3] = {c + QPointF(0, -r), c + QPointF(r, r * 0.8), c + QPointF(-r, r * 0.8)};
                p.drawPolygon(tri, 3);
            } else {
                p.setPen(QPen(QColor(0xff, 0xff, 0xff), 1.2 * scale));
                p.setBrush(style.color);
                p.drawEllipse(c, r, r);
                if (style.glyph != PointGlyph::Dot) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(0xff, 0xff, 0xff));
                    p.drawEllipse(c, r * 0.35, r * 0.35);
                }
            }
            // Recorded for drawLabels, which reserves the symbol's square and places its name.
            m_symbols.push_back({id, c, r, style, depth});
        }
        return true;
    }

    QString labelOf(const MapObject &o) const
    {
        // The label's bytes are read as UTF-8.
        const std::string_view text = m_map.label(o);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }

    // Labels in priority order: settlement names, then the other point
    // names, then names along roads and rivers, then area names; a later
    // label never covers an earlier one.
    bool drawLabels(const std::vector<std::uint32_t> &areas)
    {
        // Labels are placed within the whole picture and drawn through the shared raster; every
        // symbol's square is reserved first, so no label covers a symbol.
        LabelPlacer placer(*m_painter, m_raster, QRectF(0, 0, m_target.width(), m_target.height()));
        for (const Symbol &s : m_symbols)
            placer.reserve(QRectF(s.centre.x() - s.radius, s.centre.y() - s.radius, 2 * s.radius, 2 * s.radius));
        // Labels are drawn as outlines (rotated along lines, with a halo):
        // unhinted outlines look the same and skip FreeType's slow hinting.
        auto labelFont = [] {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setHintingPreference(QFont::PreferNoHinting);
            return font;
        };
        // Pixel size is the nominal size times the style scale, never under 6: 11 at scale 1.5
        // rounds to 17.
        auto pixels = [&](double size) { return std::max(6, static_cast<int>(std::lround(size * m_scale))); };
        QFont cityFont = labelFont();
        cityFont.setBold(true);
        QFont poiFont = labelFont();
        poiFont.setPixelSize(pixels(10));
        QFont lineFont = labelFont();
        lineFont.setPixelSize(pixels(11));
        QFont areaFont = labelFont();
        areaFont.setItalic(true);
        areaFont.setPixelSize(pixels(11));

        // m_symbols is already in priority order: settlements first.
        for (const Symbol &s : m_symbols) {
            if (tick(512))
                return false;
            const MapObject &o = m_map.objects[s.id];
            if (o.labelLength == 0)
                continue;
            if (s.style.glyph == PointGlyph::City) {
                // City names grow with the city: 10 + 1.5 * 4 = 16 pixels at citySize 4, depth 1
                // and scale 1.
                cityFont.setPixelSize(pixels((10 + 1.5 * s.style.citySize) * s.depth));
                // Placement results are not checked, so a name that fits nowhere is left out.
                placer.besideSymbol(s.centre, s.radius, labelOf(o), cityFont, QColor(0x20, 0x20, 0x20));
            } else if (s.style.glyph == PointGlyph::LabelOnly) {
                poiFont.setPixelSize(pixels(9 * s.depth));
                placer.centred(s.centre, labelOf(o), poiFont, s.style.color);
            } else {
                const bool height = s.style.glyph == PointGlyph::SpotHeight;
                poiFont.setPixelSize(pixels((height ? 9 : 10) * s.depth));
                placer.besideSymbol(s.centre, s.radius, labelOf(o), poiFont,
                                    height ? QColor(0x50, 0x40, 0x30) : QColor(0x30, 0x30, 0x30));
            }
        }
        if (stopped())
            return false;

        // Names along roads and rivers, major ones first.
        // Lines beyond the cached budget go without a name.
        std::vector<const ProjectedLine *> named;
        for (const ProjectedLine &l : m_lines) {
            if (tick(1))
                return false;
            // Only cached lines that have a name, and whose style labels along the line, are
            // named.
            if (l.firstRun != kNotCached && m_map.objects[l.id].labelLength > 0 && styleOf(l).labelAlong)
                named.push_back(&l);
        }
        // A stable sort on the rank byte alone, highest first, across all layers.
        std::stable_sort(named.begin(), named.end(), [](const ProjectedLine *a, const ProjectedLine *b) {
            return (a->order & 0xff) > (b->order & 0xff);
        });
        std::vector<PointF> inView;
        std::vector<std::uint32_t> runs;
        for (const ProjectedLine *l : named) {
            if (tick(512))
                return false;
            const MapObject &o = m_map.objects[l->id];
            inView.clear();
            runs.clear();
            for (std::uint32_t r = l->firstRun; r < l->endRun; ++r) {
                const std::size_t begin = m_lineRuns[r];
                const std::size_t end = r + 1 < m_lineRuns.size() ? m_lineRuns[r + 1] : m_linePoints.size();
                if (tick(end - begin))
                    return false;
                // Runs are clipped again to the picture inset by 2 pixels, so a name follows only
                // what is on screen.
                clipPolyline(std::span<const PointF>(m_linePoints.data() + begin, end - begin), m_viewRect, inView,
                             runs);
            }
            // The longest visible stretch carries the name.
            std::size_t bestBegin = 0, bestEnd = 0;
            double bestLength = 0.0;
            for (std::size_t r = 0; r < runs.size(); ++r) {
                const std::size_t begin = runs[r];
                const std::size_t end = r + 1 < runs.size() ? runs[r + 1] : inView.size();
                double length = 0.0;
                for (std::size_t i = begin + 1; i < end; ++i)
                    length += std::hypot(inView[i].x - inView[i - 1].x, inView[i].y - inView[i - 1].y);
                if (length > bestLength) {
                    bestLength = length;
                    bestBegin = begin;
                    bestEnd = end;
                }
            }
            // A stretch needs at least two points to carry text.
            if (bestEnd - bestBegin < 2)
                continue;
            const QPolygonF run = runPolygon(inView, bestBegin, bestEnd);
            const QString text = labelOf(o);
            if (o.labelFlags & LabelShield) {
                // A shield sits at the middle vertex of the longest stretch and uses the point
                // font.
                placer.shield(run[run.size() / 2], text, poiFont);
                continue;
            }
            const QColor colour =
                styleOf(*l).layer == LineLayer::Water ? QColor(0x20, 0x50, 0x90) : QColor(0x30, 0x30, 0x30);
            // Line names shrink and grow with the line's depth.
            lineFont.setPixelSize(pixels(11 * lineDepth(o)));
            placer.alongLine(run, text, lineFont, colour);
        }

        // Area names where the area is large enough on screen.
        std::vector<PointF> projected, clipped, scratch;
        for (std::uint32_t id : areas) {
            if (tick(1))
                return false;
            const MapObject &o = m_map.objects[id];
            if (o.labelLength == 0 || !areaStyle(o.type, m_profile).labelled)
                continue;
            double bestArea = 0.0;
            QRectF bestBounds;
            for (const PartRef &part : m_map.partsAt(o, m_level)) {
                if (tick(part.pointCount + 512))
                    return false;
                if (part.pointCount > kPiece)
                    continue; // a part that large gets no name: it would take its size in scratch space
                project(part, projected);
                clipPolygon(projected, m_viewRect, clipped, scratch);
                if (clipped.size() < 3)
                    continue;
                const QRectF bounds = runPolygon(clipped, 0, clipped.size()).boundingRect();
                // The part with the largest clipped bounding box carries the name.
                if (bounds.width() * bounds.height() > bestArea) {
                    bestArea = bounds.width() * bounds.height();
                    bestBounds = bounds;
                }
            }
            if (bestArea <= 0.0)
                continue;
            const QString text = labelOf(o);
            const QFontMetricsF metrics(areaFont);
            // The name needs 8 pixels of room across and twice the font's height down.
            if (bestBounds.width() < GlyphCache::instance().width(areaFont, text) + 8 ||
                bestBounds.height() < metrics.height() * 2)
                continue;
            const bool water = areaStyle(o.type, m_profile).layer == 3;
            placer.centred(bestBounds.center(), text, areaFont,
                           water ? QColor(0x20, 0x50, 0x90) : QColor(0x40, 0x50, 0x30));
        }
        return !stopped();
    }

    // A drawn symbol kept for labelling: centre in pixels, radius, style and depth.
    struct Symbol {
        std::uint32_t id;
        QPointF centre;
        double radius;
        PointStyle style;
        double depth;
    };

    const MapData &m_map;
    const SpatialIndex &m_index;
    const ViewProjection &m_view;
    const RenderParams &m_params;
    QImage &m_target;
    const MapRenderer::StopCheck &m_stop;
    const MapRenderer::Progress &m_progress;
    std::span<const PointF> m_ground;
    PixelTarget m_pixels;
    SpanRaster m_raster;
    StyleProfile m_profile;
    std::vector<PointF> m_sheet;
    std::vector<AreaShape> m_areaShapes;
    std::vector<PointF> m_areaPoints, m_linePoints; // projected, clipped geometry kept for the draw
    std::vector<std::uint32_t> m_areaRings, m_lineRuns; // where each ring or run starts in them
    // Work counted by tick(), on the render thread only.
    std::size_t m_work = 0;
    QPainter *m_painter = nullptr;
    double m_ox = 0.0, m_oy = 0.0;
    ClipRect m_guard, m_viewRect;
    int m_level = 0;
    double m_scale = 1.0;
    double m_centreDepth = 1.0;
    std::vector<ProjectedLine> m_lines;
    std::vector<Symbol> m_symbols;
};

} // namespace

GeoBox MapRenderer::visibleBox(const ViewProjection &view, const RenderParams &params, int width, int height)
{
    GeoBox box;
    // An unusable scale gives an empty default box.
    if (!(params.pixelsPerMetre > 0) || !std::isfinite(params.pixelsPerMetre))
        return box;
    const double margin = 64.0; // wide lines and symbols reach in from outside
    // The picture's edges grown by 64 pixels, with the offsets removed, in pixels before the
    // division by pixelsPerMetre.
    const double left = -margin - params.offsetX, top = -margin - params.offsetY;
    const double right = width + margin - params.offsetX, bottom = height + margin - params.offsetY;
    constexpr int steps = 16;
    auto add = [&](double x, double y) {
        double lon, lat;
        view.fromView(x / params.pixelsPerMetre, y / params.pixelsPerMetre, lon, lat);
        // Samples that do not map back to a finite position are left out of the box.
        if (std::isfinite(lon) && std::isfinite(lat))
            box.extend(GeoPoint{lon, lat});
    };
    // 17 samples along each edge, so the bulges of a curved projection fall inside the box.
    for (int i = 0; i <= steps; ++i) {
        const double fx = left + (right - left) * i / steps;
        const double fy = top + (bottom - top) * i / steps;
        add(fx, top);
        add(fx, bottom);
        add(left, fy);
        add(right, fy);
    }
    return box;
}

// One ground point per map point, in the same order, which matches the size check Drawer's
// constructor makes before using them.
std::vector<PointF> MapRenderer::groundPoints(const MapData &map, const ViewProjection &view)
{
    std::vector<PointF> ground;
    ground.reserve(map.points.size());
    for (const GeoPoint &p : map.points) {
        PointF g;
        view.ground().forward(p.lon, p.lat, g.x, g.y);
        ground.push_back(g);
    }
    return ground;
}

bool MapRenderer::render(const MapData &map, const SpatialIndex &index, const ViewProjection &view,
                         const RenderParams &params, QImage &target, const StopCheck &stop, const Progress &progress,
                         std::span<const PointF> ground)
{
    // A null image or an unusable scale renders nothing and returns false; otherwise the result is
    // false when the render was stopped.
    if (target.isNull() || !(params.pixelsPerMetre > 0) || !std::isfinite(params.pixelsPerMetre))
        return false;
    Drawer drawer(map, index, view, params, target, stop, progress, ground);
    return drawer.run();
}

} // namespace kartovex
