/*
 * Rasterises polygon edges into anti-aliased coverage and blends one colour over the target's
 * pixels. addEdge and addRing collect edges in band coordinates and spill them into a
 * picture-sized signed-area buffer whenever kEdgeBudget is reached. fill then picks fillSpilled
 * for spilled shapes or even-odd shapes with many edges, fillAccumulated for non-zero shapes, and
 * fillSampled, with four sample rows per pixel row, for the remaining even-odd ones. The row paths
 * share m_cover, m_delta and the m_touched block bits, which must be all zero between rows and
 * fills; each flush and resetRowBuffers restore that. poll counts work on every path and latches
 * m_cancelled, which the fill paths reset when they finish.
 */
#include "span_raster.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kartovex {
namespace {

constexpr int kSamplesPerRow = 4; // vertical anti-aliasing
constexpr double kHuge = 1e7; // beyond any picture; keeps the arithmetic finite
constexpr int kBlockShift = 3; // rows are blended in blocks of 8 pixels
constexpr int kBlock = 1 << kBlockShift;
// Above this many edges an even-odd fill goes through the spilled buffer instead of sampling.
constexpr std::size_t kSampledEdgeLimit = 4096;

} // namespace

// Coverage 256 keeps the colour's own alpha. For example, alpha 0x80 at coverage 128 gives alpha
// 0x40, and each channel is then scaled by alpha / 255 so the result is premultiplied.
std::uint32_t premultiply(std::uint32_t colour, int coverage)
{
    const std::uint32_t alpha = ((colour >> 24) * static_cast<std::uint32_t>(coverage)) >> 8;
    const std::uint32_t r = ((colour >> 16) & 0xff) * alpha / 255;
    const std::uint32_t g = ((colour >> 8) & 0xff) * alpha / 255;
    const std::uint32_t b = (colour & 0xff) * alpha / 255;
    return (alpha << 24) | (r << 16) | (g << 8) | b;
}

std::uint32_t blendOver(std::uint32_t dst, std::uint32_t src)
{
    const std::uint32_t inverse = 255 - (src >> 24);
    // A fully opaque source hides the destination entirely.
    if (inverse == 0)
        return src;
    // Two channels at a time, rounded as x / 255.
    std::uint32_t rb = (dst & 0x00ff00ff) * inverse;
    // Red and blue sit in separate 16-bit lanes, so a channel times inverse (at most 255 × 255)
    // never carries into its neighbour. Adding x >> 8 and 0x80 per lane before the shift rounds
    // the division by 255.
    rb = ((rb + ((rb >> 8) & 0x00ff00ff) + 0x00800080) >> 8) & 0x00ff00ff;
    std::uint32_t ag = ((dst >> 8) & 0x00ff00ff) * inverse;
    // Alpha and green were shifted down a byte before multiplying, so the high bytes of each lane
    // are already in place and only need masking, not a shift.
    ag = (ag + ((ag >> 8) & 0x00ff00ff) + 0x00800080) & 0xff00ff00;
    // Premultiplied source over destination: src + dst × (255 − srcAlpha) / 255.
    return src + (rb | ag);
}

SpanRaster::SpanRaster(const PixelTarget &target)
    : m_target(target)
{
    // Leaves at least one spare block past the width plus one more cell, because spans and
    // deposits write cells at x = width and one past it, which no pixel reads. For example, width
    // 100 gives 14 blocks, 113 cells and one 64-bit word of block bits.
    const std::size_t blocks = static_cast<std::size_t>(std::max(0, target.width) + 2 * kBlock) / kBlock;
    m_cover.assign(blocks * kBlock + 1, 0.0f);
    m_delta.assign(m_cover.size(), 0.0f);
    m_touched.assign((blocks + 63) / 64, 0);
}

void SpanRaster::addEdge(PointF a, PointF b)
{
    // Once cancelled, every further edge is dropped until fill() or clear() resets the flag. Each
    // edge costs one unit of work.
    if (m_cancelled || poll(1, m_stop))
        return;
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
        return;
    // Converts picture rows to band rows, so 0 is the first row of bits.
    a.y -= m_target.top;
    b.y -= m_target.top;
    int direction = 1;
    // Edges are stored top to bottom, and the swap records an upward edge's winding sign as −1.
    if (a.y > b.y) {
        std::swap(a, b);
        direction = -1;
    }
    // Horizontal edges add no winding, and edges wholly above or below the band draw nothing.
    if (a.y == b.y || b.y <= 0.0 || a.y >= m_target.height)
        return;
    const double slope = (b.x - a.x) / (b.y - a.y);
    if (std::isnan(slope))
        return;
    // Start at the first row of the picture so that far-off vertices stay exact enough.
    if (a.y < 0.0) {
        a.x += slope * (0.0 - a.y);
        a.y = 0.0;
    }
    // Clamping x and slope to kHuge keeps later x + slope × dy finite, at the price of exactness
    // for vertices far off to the side.
    a.x = std::clamp(a.x, -kHuge, kHuge);
    // yBottom is cut at the band's height, so no fill walks rows past the buffer.
    m_edges.push_back(Edge{a.y, std::min(b.y, static_cast<double>(m_target.height)), a.x,
                           std::clamp(slope, -kHuge, kHuge), direction});
    // At the budget the pending edges go into the coverage buffer and m_edges empties.
    if (m_edges.size() >= kEdgeBudget)
        spill();
}

void SpanRaster::clear()
{
    m_edges.clear();
    // m_cells stays allocated across shapes; only a spilled shape leaves values in it that need
    // zeroing.
    if (m_spilled)
        std::fill(m_cells.begin(), m_cells.end(), 0.0f);
    m_spilled = false;
    m_cancelled = false;
}

void SpanRaster::addRing(std::span<const PointF> ring)
{
    // A single point or an empty ring has no edge.
    if (ring.size() < 2)
        return;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
        addEdge(ring[i], ring[i + 1]);
    // Adds the closing edge. If the ring already repeats its first point, this edge has zero
    // height and addEdge drops it as horizontal.
    addEdge(ring.back(), ring.front());
}

// Adds weight times the covered fraction of each pixel between x0 and x1. The partial end pixels
// go straight into m_cover, and the fully covered run between them becomes a +weight/−weight pair
// in m_delta that flushRow turns into a running sum. For example, x0 = 2.25, x1 = 5.5 and weight
// 0.25 give cover[2] += 0.1875, delta[3] += 0.25, delta[5] −= 0.25 and cover[5] += 0.125, so
// pixels 3 and 4 each get 0.25.
void SpanRaster::addSpan(double x0, double x1, float weight)
{
    const double width = m_target.width;
    x0 = std::max(x0, 0.0);
    x1 = std::min(x1, width);
    if (!(x1 > x0))
        return;
    const int i0 = static_cast<int>(x0);
    // When x1 equals the width, i1 is the padding cell at index width, whose share is zero.
    const int i1 = std::min(static_cast<int>(x1), m_target.width);
    if (i0 == i1) {
        m_cover[static_cast<std::size_t>(i0)] += weight * static_cast<float>(x1 - x0);
    } else {
        m_cover[static_cast<std::size_t>(i0)] += weight * static_cast<float>(i0 + 1 - x0);
        m_delta[static_cast<std::size_t>(i0 + 1)] += weight;
        m_delta[static_cast<std::size_t>(i1)] -= weight;
        m_cover[static_cast<std::size_t>(i1)] += weight * static_cast<float>(x1 - i1);
    }
    // Every block from i0 to i1 is marked, so an m_delta pair never straddles an unmarked block.
    for (int b = i0 >> kBlockShift; b <= (i1 >> kBlockShift); ++b)
        m_touched[static_cast<std::size_t>(b) >> 6] |= std::uint64_t{1} << (b & 63);
    m_rowTouched = true;
}

// Blends one accumulated row and zeroes every cell it reads, leaving the buffers ready for the
// next row.
void SpanRaster::flushRow(int y, std::uint32_t colour)
{
    if (!m_rowTouched)
        return;
    m_rowTouched = false;
    std::uint32_t *line = m_target.bits + static_cast<std::ptrdiff_t>(y) * m_target.wordsPerLine;
    const std::uint32_t full = premultiply(colour, 256);
    float run = 0.0f;
    int lastBlock = -2;
    // Bit scanning visits the marked blocks in increasing order and clears their bits as it goes.
    for (std::size_t w = 0; w < m_touched.size(); ++w) {
        std::uint64_t bits = m_touched[w];
        m_touched[w] = 0;
        while (bits) {
            const int block = static_cast<int>(w * 64) + __builtin_ctzll(bits);
            bits &= bits - 1;
            if (block != lastBlock + 1)
                run = 0.0f; // spans never cross an untouched block
            lastBlock = block;
            const int end = std::min((block + 1) * kBlock, m_target.width);
            for (int x = block * kBlock; x < end; ++x) {
                const auto i = static_cast<std::size_t>(x);
                run += m_delta[i];
                const float c = m_cover[i] + run;
                m_cover[i] = 0.0f;
                m_delta[i] = 0.0f;
                // Coverage within about 1/500 of zero or one counts as none or full.
                if (c <= 0.002f)
                    continue;
                if (c >= 0.998f) {
                    // An opaque colour at full coverage replaces the pixel without blending.
                    line[x] = (full >> 24) == 255 ? full : blendOver(line[x], full);
                } else {
                    // Rounds coverage from 0..1 to the 0..256 scale that premultiply takes.
                    line[x] = blendOver(line[x], premultiply(colour, static_cast<int>(c * 256.0f + 0.5f)));
                }
            }
            if (end < (block + 1) * kBlock) { // the block past the right edge
                // Cells from the width to one past the block's end may hold padding writes;
                // clearing them keeps them out of later rows.
                for (int x = end; x < (block + 1) * kBlock + 1; ++x) {
                    m_cover[static_cast<std::size_t>(x)] = 0.0f;
                    m_delta[static_cast<std::size_t>(x)] = 0.0f;
                }
            }
        }
    }
}

bool SpanRaster::fill(std::uint32_t colour, FillRule rule, const StopCheck &stop)
{
    // A fill after a stop during addEdge or spill draws nothing and discards what was collected.
    if (m_cancelled) {
        clear();
        return false;
    }
    // Many edges under even-odd: sampling would sort thousands of crossings
    // four times a row; accumulation costs the crossings alone.
    if (m_spilled || (rule == FillRule::EvenOdd && m_edges.size() > kSampledEdgeLimit))
        return fillSpilled(colour, rule, stop);
    if (m_edges.empty() || m_target.width <= 0 || m_target.height <= 0) {
        m_edges.clear();
        return true;
    }
    // Sorting by top row lets each fill path admit edges with a single forward index.
    std::sort(m_edges.begin(), m_edges.end(), [](const Edge &a, const Edge &b) { return a.yTop < b.yTop; });
    // Charges the sort to the work count; a stop raised here is seen by the next poll in the fill
    // path, which returns the latched flag.
    poll(m_edges.size() * 4, &stop);
    if (rule == FillRule::NonZero)
        return fillAccumulated(colour, stop);
    return fillSampled(colour, rule, stop);
}

// Insertion sort while the order changes little from one sample to the next
// (the usual case); a shape whose edges cross each other everywhere falls
// back to a full sort, so a row never costs more than n log n.
void SpanRaster::sortActive()
{
    const std::size_t n = m_active.size();
    std::size_t moves = 0;
    // Past 4n + 64 shifts the order is far from sorted, and the rest is left to std::sort.
    const std::size_t moveBudget = 4 * n + 64;
    for (std::size_t i = 1; i < n; ++i) {
        const Active a = m_active[i];
        std::size_t j = i;
        while (j > 0 && m_active[j - 1].x > a.x) {
            m_active[j] = m_active[j - 1];
            --j;
            ++moves;
        }
        m_active[j] = a;
        if (moves > moveBudget) {
            std::sort(m_active.begin(), m_active.end(), [](const Active &l, const Active &r) { return l.x < r.x; });
            return;
        }
    }
}

void SpanRaster::resetRowBuffers()
{
    // Clears every cell, because a stopped fill may leave coverage in blocks that were never
    // flushed.
    std::fill(m_cover.begin(), m_cover.end(), 0.0f);
    std::fill(m_delta.begin(), m_delta.end(), 0.0f);
    std::fill(m_touched.begin(), m_touched.end(), 0);
    m_rowTouched = false;
}

bool SpanRaster::fillSampled(std::uint32_t colour, FillRule rule, const StopCheck &stop)
{
    // The edges are sorted, so the first edge's top gives the first row with anything to draw.
    const int firstRow = std::max(0, static_cast<int>(std::floor(m_edges.front().yTop)));
    // Four samples fully inside a pixel sum to 1.
    const float weight = 1.0f / kSamplesPerRow;
    constexpr double step = 1.0 / kSamplesPerRow;
    std::size_t next = 0;
    m_active.clear();
    bool whole = true;
    for (int y = firstRow; y < m_target.height && whole; ++y) {
        // Stop is read at each row after the first, on top of the work-based poll per sample.
        if (y > firstRow && stop && stop()) {
            whole = false;
            break;
        }
        for (int s = 0; s < kSamplesPerRow; ++s) {
            if (poll(m_active.size() + 1, &stop)) {
                whole = false;
                break;
            }
            // Samples sit at quarter-row centres: y + 0.125, 0.375, 0.625 and 0.875.
            const double sy = y + (s + 0.5) * step;
            // Advance the active edges, dropping those that ended.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < m_active.size(); ++i) {
                Active a = m_active[i];
                if (a.yBottom <= sy)
                    continue;
                // At s == 0, x was already moved to this sample at the end of the previous row.
                if (s > 0)
                    a.x += a.slope * step;
                m_active[kept++] = a;
            }
            m_active.resize(kept);
            // A new edge's x is evaluated at this sample. An edge that starts and ends between two
            // samples is skipped, because no sample crosses it.
            while (next < m_edges.size() && m_edges[next].yTop <= sy) {
                const Edge &e = m_edges[next++];
                if (e.yBottom > sy)
                    m_active.push_back({e.xTop + (sy - e.yTop) * e.slope, e.slope, e.yBottom, e.direction, sy});
            }
            sortActive();
            int winding = 0;
            // Between each crossing and the next, the span is inside when the count so far is odd
            // (even-odd) or the summed directions are non-zero.
            for (std::size_t i = 0; i + 1 < m_active.size(); ++i) {
                winding += rule == FillRule::EvenOdd ? 1 : m_active[i].direction;
                const bool inside = rule == FillRule::EvenOdd ? (winding & 1) != 0 : winding != 0;
                if (inside && m_active[i + 1].x > 0.0 && m_active[i].x < m_target.width)
                    addSpan(m_active[i].x, m_active[i + 1].x, weight);
            }
        }
        if (!whole)
            break;
        // The next sample row starts a new row: move x by the step to it.
        for (Active &a : m_active)
            a.x += a.slope * step;
        flushRow(y, colour);
        // With no pending and no active edges, the rows below are empty.
        if (next >= m_edges.size() && m_active.empty())
            break;
    }
    if (!whole) // leave the row buffers clean for the next fill
        resetRowBuffers();
    m_edges.clear();
    m_active.clear();
    // Resetting the flag lets the raster take the next shape.
    m_cancelled = false;
    return whole;
}

// Signed area accumulation, row by row: every edge leaves its exact share of
// each pixel it passes, and a running sum along the row gives the coverage
// (its magnitude, capped at one: non-zero winding). One pass per edge and
// row, no sorting, no samples.
namespace {

// Leaves the signed area of one edge's stretch inside a row in the row's
// cells; returns the first and last cell written.
std::pair<int, int> depositInto(float *a, double width, double xa, double xb, double d)
{
    const double w = width;
    // Clamping carries an edge left of the picture as a step at cell 0, so its winding still
    // reaches every pixel. An edge right of the picture lands in the padding past the width.
    xa = std::clamp(xa, 0.0, w);
    xb = std::clamp(xb, 0.0, w);
    const double x0 = std::min(xa, xb), x1 = std::max(xa, xb);
    const double x0floor = std::floor(x0);
    const int x0i = static_cast<int>(x0floor);
    const double x1ceil = std::ceil(x1);
    const int x1i = static_cast<int>(x1ceil);
    // Both ends lie in one pixel column. That pixel's share right of the edge is 1 minus the
    // midpoint's fraction, and the rest goes to the next cell so the running sum ends at d. For
    // example, xa = xb = 3.25 with d = 1 gives cell 3 += 0.75 and cell 4 += 0.25.
    if (x1i <= x0i + 1) {
        const double xmf = 0.5 * (xa + xb) - x0floor;
        a[x0i] += static_cast<float>(d - d * xmf);
        a[x0i + 1] += static_cast<float>(d * xmf);
    } else {
        // s is the rise per unit of x, scaled so the whole stretch sums to 1. a0 and am are the
        // triangles between the stretch and the right side of its first column and the left side
        // of its last; x1f is how far the stretch enters its last column.
        const double s = 1.0 / (x1 - x0);
        const double x0f = x0 - x0floor;
        const double a0 = 0.5 * s * (1.0 - x0f) * (1.0 - x0f);
        const double x1f = x1 - x1ceil + 1.0;
        const double am = 0.5 * s * x1f * x1f;
        a[x0i] += static_cast<float>(d * a0);
        // With two columns, the middle cell takes what the two triangles leave.
        if (x1i == x0i + 2) {
            a[x0i + 1] += static_cast<float>(d * (1.0 - a0 - am));
        } else {
            // a1 is the running coverage at column x0i + 1, whose centre lies 1.5 − x0f right of
            // x0. Each further whole column adds s, so a2 is the total at column x1i − 2.
            const double a1 = s * (1.5 - x0f);
            a[x0i + 1] += static_cast<float>(d * (a1 - a0));
            for (int xi = x0i + 2; xi < x1i - 1; ++xi)
                a[xi] += static_cast<float>(d * s);
            const double a2 = a1 + (x1i - x0i - 3) * s;
            // The last crossed column's running sum becomes 1 − am, and cell x1i then adds am so
            // the sum ends at d.
            a[x1i - 1] += static_cast<float>(d * (1.0 - a2 - am));
        }
        a[x1i] += static_cast<float>(d * am);
    }
    // Callers mark blocks from this range. The narrow case also writes x0i + 1, which can be x1i +
    // 1.
    return {x0i, x1i};
}

} // namespace

void SpanRaster::deposit(double xa, double xb, double d)
{
    const auto [x0i, x1i] = depositInto(m_cover.data(), m_target.width, xa, xb, d);
    m_work += static_cast<std::size_t>(x1i - x0i) >> 2; // a flat edge costs its width
    // Marks up to x1i + 1, since depositInto can write one cell past x1i.
    for (int b = x0i >> kBlockShift; b <= ((x1i + 1) >> kBlockShift); ++b)
        m_touched[static_cast<std::size_t>(b) >> 6] |= std::uint64_t{1} << (b & 63);
    m_rowTouched = true;
}

// Turns the row's signed-area cells into coverage by a running sum. Its magnitude is used, so
// either winding direction fills.
void SpanRaster::flushAccumulated(int y, std::uint32_t colour)
{
    if (!m_rowTouched)
        return;
    m_rowTouched = false;
    std::uint32_t *line = m_target.bits + static_cast<std::ptrdiff_t>(y) * m_target.wordsPerLine;
    const std::uint32_t full = premultiply(colour, 256);
    const bool opaque = (full >> 24) == 255;
    auto put = [&](int x, float sum) {
        const float c = std::fabs(sum);
        // Skips padding cells past the width, which the block loop also visits.
        if (c <= 0.002f || x >= m_target.width)
            return;
        if (c >= 0.998f)
            line[x] = opaque ? full : blendOver(line[x], full);
        else
            line[x] = blendOver(line[x], premultiply(colour, static_cast<int>(c * 256.0f + 0.5f)));
    };
    float sum = 0.0f;
    int lastBlock = -1;
    for (std::size_t w = 0; w < m_touched.size(); ++w) {
        std::uint64_t bits = m_touched[w];
        m_touched[w] = 0;
        while (bits) {
            const int block = static_cast<int>(w * 64) + __builtin_ctzll(bits);
            bits &= bits - 1;
            // Between touched blocks the sum stays what it was.
            if (std::fabs(sum) > 0.002f)
                for (int x = (lastBlock + 1) * kBlock; x < block * kBlock; ++x)
                    put(x, sum);
            lastBlock = block;
            // Walks whole blocks, also past the width, so padding cells are zeroed too.
            for (int x = block * kBlock; x < (block + 1) * kBlock; ++x) {
                float &cell = m_cover[static_cast<std::size_t>(x)];
                sum += cell;
                cell = 0.0f;
                put(x, sum);
            }
        }
    }
}

bool SpanRaster::fillAccumulated(std::uint32_t colour, const StopCheck &stop)
{
    const int firstRow = std::max(0, static_cast<int>(std::floor(m_edges.front().yTop)));
    std::size_t next = 0;
    m_active.clear();
    bool whole = true;
    for (int y = firstRow; y < m_target.height; ++y) {
        // Stop is read at each row after the first, and the work count is charged per active edge.
        if ((y > firstRow && stop && stop()) || poll(m_active.size() + 1, &stop)) {
            whole = false;
            break;
        }
        const double rowBottom = y + 1.0;
        // Every edge starting within this row joins. Unlike sampling, an edge shorter than a row
        // still deposits its area.
        while (next < m_edges.size() && m_edges[next].yTop < rowBottom) {
            const Edge &e = m_edges[next++];
            // x holds the edge's x where it enters the current row; yTop its entry.
            m_active.push_back({e.xTop, e.slope, e.yBottom, e.direction, e.yTop});
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_active.size(); ++i) {
            Active a = m_active[i];
            // Only the edge's stretch inside [y, y + 1) is deposited, with its height times
            // direction as d. For example, an edge from y 0.5 to 2.5 with direction +1 deposits
            // 0.5, 1 and 0.5 in rows 0, 1 and 2.
            const double top = std::max(a.yTop, static_cast<double>(y));
            const double bottom = std::min(a.yBottom, rowBottom);
            if (bottom > top) {
                const double xNext = a.x + a.slope * (bottom - top);
                deposit(a.x, xNext, (bottom - top) * a.direction);
                a.x = xNext;
            }
            a.yTop = bottom;
            // Edges ending within this row are dropped. No sort is needed, because deposits add up
            // in any order.
            if (a.yBottom > rowBottom)
                m_active[kept++] = a;
        }
        m_active.resize(kept);
        flushAccumulated(y, colour);
        if (next >= m_edges.size() && m_active.empty())
            break;
    }
    if (!whole)
        resetRowBuffers();
    m_edges.clear();
    m_active.clear();
    m_cancelled = false;
    return whole;
}

// Deposits the pending edges into the picture-sized coverage buffer, each
// edge row by row; the order does not matter, so nothing is sorted or kept.
void SpanRaster::spill()
{
    // Each picture row in m_cells has the same stride as the row buffer, padding included.
    const std::size_t stride = m_cover.size();
    // Allocated at the first spill and reused by later shapes.
    if (m_cells.empty())
        m_cells.assign(stride * static_cast<std::size_t>(std::max(0, m_target.height)), 0.0f);
    // The row bounds start empty at a shape's first spill and widen with every edge.
    if (!m_spilled) {
        m_spillTop = m_target.height;
        m_spillBottom = 0;
        m_spilled = true;
    }
    for (const Edge &e : m_edges) {
        // After a stop, the remaining edges are dropped when m_edges is cleared below.
        if (m_cancelled)
            break;
        const int first = std::max(0, static_cast<int>(std::floor(e.yTop)));
        const int last = std::min(m_target.height, static_cast<int>(std::ceil(e.yBottom)));
        m_spillTop = std::min(m_spillTop, first);
        m_spillBottom = std::max(m_spillBottom, last);
        double x = e.xTop, top = e.yTop;
        for (int y = first; y < last; ++y) {
            const double bottom = std::min(e.yBottom, y + 1.0);
            if (bottom > top) {
                const double xNext = x + e.slope * (bottom - top);
                depositInto(m_cells.data() + static_cast<std::size_t>(y) * stride, m_target.width, x, xNext,
                            (bottom - top) * e.direction);
                x = xNext;
                top = bottom;
            }
        }
        // Charges the rows plus a quarter of the horizontal distance, capped at four widths, like
        // deposit's charge for flat edges.
        const double across = std::min(std::fabs(e.slope) * (last - first), 4.0 * m_target.width);
        poll(static_cast<std::size_t>(std::max(1, last - first)) + static_cast<std::size_t>(across) / 4, m_stop);
    }
    m_edges.clear();
}

// Blends a spilled shape: a running sum along each row gives the winding
// (times coverage); non-zero caps its magnitude at one, even-odd folds it
// to its distance from the nearest even number.
bool SpanRaster::fillSpilled(std::uint32_t colour, FillRule rule, const StopCheck &stop)
{
    // Deposits the edges still pending, including those of an even-odd shape that never reached
    // the budget.
    spill();
    const std::size_t stride = m_cover.size();
    const std::uint32_t full = premultiply(colour, 256);
    const bool opaque = (full >> 24) == 255;
    // A stop during spilling draws nothing.
    bool whole = !m_cancelled;
    for (int y = m_spillTop; y < m_spillBottom && whole; ++y) {
        if (poll(static_cast<std::size_t>(m_target.width), &stop)) {
            whole = false;
            break;
        }
        float *cells = m_cells.data() + static_cast<std::size_t>(y) * stride;
        std::uint32_t *line = m_target.bits + static_cast<std::ptrdiff_t>(y) * m_target.wordsPerLine;
        float sum = 0.0f;
        for (int x = 0; x < m_target.width; ++x) {
            sum += cells[x];
            cells[x] = 0.0f;
            float c = std::fabs(sum);
            // Even-odd folds the winding: sum 1.3 becomes 0.7, 2 becomes 0, and 0.5 stays 0.5.
            if (rule == FillRule::EvenOdd)
                c = std::fabs(sum - 2.0f * std::nearbyint(0.5f * sum));
            if (c <= 0.002f)
                continue;
            if (c >= 0.998f)
                line[x] = opaque ? full : blendOver(line[x], full);
            else
                line[x] = blendOver(line[x], premultiply(colour, static_cast<int>(c * 256.0f + 0.5f)));
        }
        // The loop above never reads the padding past the width, so it is zeroed here for the next
        // shape.
        std::fill(cells + m_target.width, cells + stride, 0.0f);
    }
    if (!whole)
        std::fill(m_cells.begin(), m_cells.end(), 0.0f);
    // The spilled state ends, but m_cells stays allocated.
    m_spilled = false;
    m_cancelled = false;
    m_edges.clear();
    return whole;
}

} // namespace kartovex
