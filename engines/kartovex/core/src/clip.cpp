/*
 * Clips projected geometry to an inclusive ClipRect whose y grows downwards, with top as the
 * smaller bound. Open polylines are cut segment by segment with Liang–Barsky and split into runs
 * that are appended to the caller's vectors. Closed rings go through four Sutherland–Hodgman
 * passes, one per rectangle side, and the result replaces `out`. clipPolygon alternates between
 * `out` and the caller's `scratch`, so once both have grown the passes allocate nothing.
 */
#include "kartovex/clip.h"

namespace kartovex {
namespace {

// Liang–Barsky: clips segment a→b, false when it misses the rectangle.
bool clipSegment(PointF &a, PointF &b, const ClipRect &r)
{
    // t0 and t1 bound the inside part of a→b as fractions of the segment. An entering side can
    // only raise t0 and a leaving side can only lower t1, and the segment misses as soon as they
    // cross.
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - r.left, r.right - a.x, a.y - r.top, r.bottom - a.y};
    for (int i = 0; i < 4; ++i) {
        // A zero p means the segment is parallel to this side: it lies wholly outside when its
        // start is beyond the side, and otherwise this side puts no bound on t.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        // Example: a=(-10,5), b=(10,5) with r from 0 to 20 on both axes. Side 0 gives p=-20,
        // q=-10, t=0.5, so t0=0.5. Side 1 gives t=1.5, so t1 stays 1. The result is (0,5)→(10,5).
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            if (t > t1)
                return false;
            if (t > t0)
                t0 = t;
        } else {
            if (t < t0)
                return false;
            if (t < t1)
                t1 = t;
        }
    }
    // Both ends are computed from the unclipped a before either is written, because `end` depends
    // on the original start.
    const PointF start{a.x + t0 * dx, a.y + t0 * dy};
    const PointF end{a.x + t1 * dx, a.y + t1 * dy};
    a = start;
    b = end;
    return true;
}

bool inside(const PointF &p, const ClipRect &r)
{
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

template<typename Inside, typename Cross>
void clipEdge(const std::vector<PointF> &in, std::vector<PointF> &out, Inside isIn, Cross cross)
{
    out.clear();
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const PointF &cur = in[i];
        const PointF &prev = in[(i + n - 1) % n];
        const bool curIn = isIn(cur), prevIn = isIn(prev);
        if (curIn) {
            if (!prevIn)
                out.push_back(cross(prev, cur));
            out.push_back(cur);
        } else if (prevIn) {
            out.push_back(cross(prev, cur));
        }
    }
}

} // namespace

void clipPolyline(std::span<const PointF> line, const ClipRect &r, std::vector<PointF> &points,
                  std::vector<std::uint32_t> &runStarts)
{
    bool open = false; // a run is being extended
    for (std::size_t i = 1; i < line.size(); ++i) {
        PointF a = line[i - 1], b = line[i];
        if (inside(a, r) && inside(b, r)) {
            if (!open) {
                runStarts.push_back(static_cast<std::uint32_t>(points.size()));
                points.push_back(a);
                open = true;
            }
            points.push_back(b);
            continue;
        }
        if (!clipSegment(a, b, r)) {
            open = false;
            continue;
        }
        // A clipped segment extends the open run only when its clipped start equals the last point
        // pushed. The exact comparison holds because a start inside the rectangle keeps t0 = 0 and
        // comes back unchanged.
        const bool continues = open && a.x == points.back().x && a.y == points.back().y;
        if (!continues) {
            runStarts.push_back(static_cast<std::uint32_t>(points.size()));
            points.push_back(a);
        }
        points.push_back(b);
        // The run stays open only when this segment ended at its own vertex inside the rectangle.
        // A segment cut short at b closes the run, so the next re-entry starts a new one.
        open = inside(line[i], r);
    }
}

void clipPolygon(std::span<const PointF> ring, const ClipRect &r, std::vector<PointF> &out,
                 std::vector<PointF> &scratch)
{
    out.assign(ring.begin(), ring.end());
    if (out.size() < 3) {
        out.clear();
        return;
    }
    auto crossX = [](const PointF &a, const PointF &b, double x) {
        const double t = (x - a.x) / (b.x - a.x);
        return PointF{x, a.y + t * (b.y - a.y)};
    };
    auto crossY = [](const PointF &a, const PointF &b, double y) {
        const double t = (y - a.y) / (b.y - a.y);
        return PointF{a.x + t * (b.x - a.x), y};
    };
    // Each pass keeps the points on the inner side of one edge and inserts crossing points where
    // the ring passes that edge. crossX and crossY are called only when exactly one of the two
    // points is inside, so their divisor is nonzero.
    clipEdge(
        out, scratch, [&](const PointF &p) { return p.x >= r.left; },
        [&](const PointF &a, const PointF &b) { return crossX(a, b, r.left); });
    clipEdge(
        scratch, out, [&](const PointF &p) { return p.x <= r.right; },
        [&](const PointF &a, const PointF &b) { return crossX(a, b, r.right); });
    clipEdge(
        out, scratch, [&](const PointF &p) { return p.y >= r.top; },
        [&](const PointF &a, const PointF &b) { return crossY(a, b, r.top); });
    clipEdge(
        scratch, out, [&](const PointF &p) { return p.y <= r.bottom; },
        [&](const PointF &a, const PointF &b) { return crossY(a, b, r.bottom); });
    // A ring that collapses to fewer than three points during the passes has no area left and is
    // reported as empty.
    if (out.size() < 3)
        out.clear();
}

} // namespace kartovex
