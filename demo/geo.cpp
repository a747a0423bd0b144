/*
 * Helpers for plane geometry in local metres: compass bearing, a segment crossing test,
 * point-to-segment distance, Douglas-Peucker polyline simplification and the constructor of the
 * local-to-degrees frame. simplify seeds the end points as kept and lets douglasPeucker mark the
 * interior points to keep, using pointSegmentDistance as its error measure.
 */
#include "geo.h"

#include <algorithm>

namespace demo {

double bearingDeg(Vec2 from, Vec2 to)
{
    // Passing (dx, dy) rather than (dy, dx) to atan2 measures from north towards east, so from
    // (0,0) to (1,0) gives 90 (east) and to (0,-1) gives 180.
    double deg = std::atan2(to.x - from.x, to.y - from.y) * 180.0 / kPi;
    if (deg < 0)
        deg += 360.0;
    // Adding 360 to a tiny negative angle can round to exactly 360.0, which is folded to 0 to keep
    // the result in [0, 360).
    return deg >= 360.0 ? 0.0 : deg;
}

bool segmentsIntersect(Vec2 a, Vec2 b, Vec2 c, Vec2 d)
{
    const double d1 = cross(b - a, c - a);
    const double d2 = cross(b - a, d - a);
    const double d3 = cross(d - c, a - c);
    const double d4 = cross(d - c, b - c);
    // Each segment's end points must fall strictly on opposite sides of the other segment's line.
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
}

double pointSegmentDistance(Vec2 p, Vec2 a, Vec2 b)
{
    const Vec2 ab = b - a;
    const double len2 = dot(ab, ab);
    // A zero-length segment has no direction, so the distance is to its single point.
    if (len2 <= 0)
        return distance(p, a);
    // Clamping the projection parameter to [0, 1] keeps the nearest point on the segment rather
    // than on its infinite line.
    const double t = std::clamp(dot(p - a, ab) / len2, 0.0, 1.0);
    return distance(p, a + ab * t);
}

namespace {
void douglasPeucker(const std::vector<Vec2> &pts, std::size_t first, std::size_t last, double tol,
                    std::vector<bool> &keep)
{
    // Iterative to keep the stack flat on long lines.
    std::vector<std::pair<std::size_t, std::size_t>> work{{first, last}};
    while (!work.empty()) {
        auto [lo, hi] = work.back();
        work.pop_back();
        if (hi <= lo + 1)
            continue;
        double worst = -1;
        std::size_t at = lo;
        for (std::size_t i = lo + 1; i < hi; ++i) {
            const double d = pointSegmentDistance(pts[i], pts[lo], pts[hi]);
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        // When no interior point is farther than the tolerance, the range is dropped and its
        // interior points stay unkept.
        if (worst > tol) {
            keep[at] = true;
            work.push_back({lo, at});
            work.push_back({at, hi});
        }
    }
}
} // namespace

std::vector<Vec2> simplify(const std::vector<Vec2> &pts, double tolerance)
{
    if (pts.size() < 3 || tolerance <= 0)
        return pts;
    std::vector<bool> keep(pts.size(), false);
    keep.front() = keep.back() = true;
    douglasPeucker(pts, 0, pts.size() - 1, tolerance, keep);
    std::vector<Vec2> out;
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (keep[i])
            out.push_back(pts[i]);
    return out;
}

// A degree of longitude shrinks with the cosine of the reference latitude, and one factor is used
// for the whole city.
LocalFrame::LocalFrame(double lat0, double lon0)
    : m_lat0(lat0)
    , m_lon0(lon0)
    , m_metresPerDegreeLon(kMetresPerDegree * std::cos(lat0 * kPi / 180.0))
{
}

} // namespace demo
