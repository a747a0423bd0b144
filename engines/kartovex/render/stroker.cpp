#include "stroker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kartovex {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Sides points of the unit circle, built once per Sides on first use and shared by later calls.
// The angle is negative, so for Sides 6 the point k = 1 is at -60 degrees, (0.5, -0.866), and the
// points run in the turning order the quads use.
template<int Sides>
const std::array<PointF, Sides> &unitCircle()
{
    static const std::array<PointF, Sides> points = [] {
        std::array<PointF, Sides> p;
        for (int k = 0; k < Sides; ++k) {
            const double a = -2.0 * kPi * k / Sides;
            p[static_cast<std::size_t>(k)] = PointF{std::cos(a), std::sin(a)};
        }
        return p;
    }();
    return points;
}

// Scales the shared unit ring by radius and moves it to c; the ring lives on the stack, so no
// allocation is made per vertex.
template<int Sides>
void addRegularPolygon(SpanRaster &raster, PointF c, double radius)
{
    std::array<PointF, Sides> ring;
    const auto &unit = unitCircle<Sides>();
    for (std::size_t k = 0; k < ring.size(); ++k)
        ring[k] = PointF{c.x + radius * unit[k].x, c.y + radius * unit[k].y};
    raster.addRing(ring);
}

// Regular polygon around `c`, turning the same way as the segment quads.
void addDisc(SpanRaster &raster, PointF c, double radius)
{
    // More sides for bigger discs. A width of 3 gives radius 1.5 and a hexagon, a width of 8 gives
    // 4 and ten sides, and anything from radius 5 up gets sixteen. addStroke only asks for discs
    // when the width is at least 2, so the radius here is at least 1.
    if (radius < 2.0)
        addRegularPolygon<6>(raster, c, radius);
    else if (radius < 5.0)
        addRegularPolygon<10>(raster, c, radius);
    else
        addRegularPolygon<16>(raster, c, radius);
}

// A thin open line as one ring: its left side out and its right side back,
// mitred at the vertices (limited to twice the half width) and squared at
// the ends. Half the edges of a quad per segment; folds on the inside of a
// turn still count as covered under the non-zero fill.
void addThinStroke(SpanRaster &raster, std::span<const PointF> line, double h)
{
    // normals[i] is the unit left normal of the segment leaving vertex i. ring[i] walks the left
    // side forwards and ring[2n-1-i] walks the right side back: for n = 3, ring[0..2] is the left
    // side and ring[5], ring[4], ring[3] is the right.
    const std::size_t n = line.size();
    std::vector<PointF> normals(n), ring(2 * n);
    PointF previous{0.0, 0.0};
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double dx = line[i + 1].x - line[i].x, dy = line[i + 1].y - line[i].y;
        const double length = std::hypot(dx, dy);
        // The left normal (-dy, dx) / length. A zero-length segment copies the previous normal,
        // which is still (0, 0) while only zero-length segments have been seen; the backward pass
        // below fills those in. If every segment is degenerate, all normals stay zero and the ring
        // collapses onto the line.
        normals[i] = length > 1e-9 ? PointF{-dy / length, dx / length} : previous;
        previous = normals[i];
    }
    normals[n - 1] = previous;
    for (std::size_t i = n - 1; i-- > 0;) // zero-length segments at the start take the next direction
        if (normals[i].x == 0.0 && normals[i].y == 0.0)
            normals[i] = normals[i + 1];
    for (std::size_t i = 0; i < n; ++i) {
        PointF p = line[i];
        PointF offset{normals[i].x * h, normals[i].y * h};
        // End vertices are pushed out by h along the direction of travel, backwards at the start
        // and forwards at the end, which squares the caps.
        if (i == 0 || i + 1 == n) {
            const PointF along{normals[i].y * h, -normals[i].x * h}; // direction of travel
            const double sign = i == 0 ? -1.0 : 1.0;
            p = PointF{p.x + sign * along.x, p.y + sign * along.y};
        } else {
            // Mitre along the bisector of the two neighbouring normals. cosine is the cosine of
            // half the turn, so the offset grows as h / cosine. At a right angle it is 0.707,
            // giving 1.41 h. The 0.5 floor caps the offset at 2 h. For a full reversal, m is near
            // zero and the plain normal offset is kept.
            const PointF a = normals[i - 1], b = normals[i];
            const double mx = a.x + b.x, my = a.y + b.y;
            const double m = std::hypot(mx, my);
            if (m > 1e-9) {
                const double cosine = std::max((mx * b.x + my * b.y) / m, 0.5);
                offset = PointF{mx / m * h / cosine, my / m * h / cosine};
            }
        }
        ring[i] = PointF{p.x + offset.x, p.y + offset.y};
        ring[2 * n - 1 - i] = PointF{p.x - offset.x, p.y - offset.y};
    }
    raster.addRing(ring);
}

} // namespace

// Nothing is added for fewer than two points or for a width that is not positive, NaN included. A
// closed line adds the segment from the last point back to the first through the modulo.
void addStroke(SpanRaster &raster, std::span<const PointF> line, double width, bool closed)
{
    if (line.size() < 2 || !(width > 0))
        return;
    const double h = width / 2.0;
    const bool round = width >= 2.0;
    if (!round && !closed) {
        addThinStroke(raster, line, h);
        return;
    }
    const std::size_t segments = closed ? line.size() : line.size() - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        PointF a = line[i], b = line[(i + 1) % line.size()];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length = std::hypot(dx, dy);
        // Zero-length and NaN segments have no direction, so they get no quad. For wide lines, the
        // discs still cover those vertices.
        if (!(length > 1e-9))
            continue;
        const double ux = dx / length, uy = dy / length;
        if (!round) { // square ends hide the gaps at joins of thin lines
            a = PointF{a.x - ux * h, a.y - uy * h};
            b = PointF{b.x + ux * h, b.y + uy * h};
        }
        // Quad corners are a+n, b+n, b-n, a-n, where n is the left normal scaled to half the
        // width.
        const double nx = -uy * h, ny = ux * h;
        const std::array<PointF, 4> quad{PointF{a.x + nx, a.y + ny}, PointF{b.x + nx, b.y + ny},
                                         PointF{b.x - nx, b.y - ny}, PointF{a.x - nx, a.y - ny}};
        raster.addRing(quad);
    }
    if (round) {
        for (std::size_t i = 0; i < line.size(); ++i)
            addDisc(raster, line[i], h);
    }
}

// Clears both outputs first, so an early return leaves them empty. The pattern must sum to more
// than 0.1. Each full cycle of the pattern then uses up more than 0.1 of length, so the cutting
// loop always ends.
void dashPolyline(std::span<const PointF> line, std::span<const double> pattern, std::vector<PointF> &out,
                  std::vector<std::uint32_t> &runStarts)
{
    out.clear();
    runStarts.clear();
    if (line.size() < 2 || pattern.empty())
        return;
    double total = 0.0;
    for (double p : pattern)
        total += p;
    if (!(total > 0.1))
        return;
    std::size_t phase = 0;
    double left = pattern[0]; // of the current dash or gap
    bool on = true;
    runStarts.push_back(static_cast<std::uint32_t>(out.size()));
    out.push_back(line[0]);
    for (std::size_t i = 1; i < line.size(); ++i) {
        PointF a = line[i - 1];
        const PointF b = line[i];
        double length = std::hypot(b.x - a.x, b.y - a.y);
        // While what remains of the segment is longer than what remains of the current dash or
        // gap, the segment is cut at that boundary. With pattern {3, 2} and a segment of length
        // 10: a dash ends at 3, a run starts at 5, that dash ends at 8, and the gap then uses the
        // last 2 exactly. The following segment is cut at its start, opening the next run there.
        while (length > left) {
            const double t = left / length;
            a = PointF{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            length -= left;
            if (on) {
                out.push_back(a);
            } else {
                runStarts.push_back(static_cast<std::uint32_t>(out.size()));
                out.push_back(a);
            }
            on = !on;
            phase = (phase + 1) % pattern.size();
            left = pattern[phase];
        }
        // The rest of the segment shortens the current dash or gap. Inside a dash, the segment end
        // becomes a vertex of the run.
        left -= length;
        if (on)
            out.push_back(b);
    }
    // A run of a single point (a gap ended the line) is dropped.
    if (!runStarts.empty() && out.size() - runStarts.back() < 2) {
        out.resize(runStarts.back());
        runStarts.pop_back();
    }
    // Runs that closed at a gap left their start alone; drop those too.
    std::vector<std::uint32_t> kept;
    std::vector<PointF> packed;
    // Copies only runs of two or more points and renumbers their starts, so runStarts stays
    // ascending and each run in out has at least two points.
    for (std::size_t r = 0; r < runStarts.size(); ++r) {
        const std::size_t begin = runStarts[r];
        const std::size_t end = r + 1 < runStarts.size() ? runStarts[r + 1] : out.size();
        if (end - begin >= 2) {
            kept.push_back(static_cast<std::uint32_t>(packed.size()));
            packed.insert(packed.end(), out.begin() + static_cast<std::ptrdiff_t>(begin),
                          out.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    out.swap(packed);
    runStarts.swap(kept);
}

void addDashedStroke(SpanRaster &raster, std::span<const PointF> line, std::span<const double> pattern, double width,
                     DashState &state)
{
    if (line.size() < 2 || pattern.empty() || !(width > 0))
        return;
    double total = 0.0;
    for (double p : pattern)
        total += p;
    if (!(total > 0.1))
        return;
    // A state not yet started (left < 0), or one whose phase does not fit this pattern, restarts
    // at the first dash.
    if (state.left < 0.0 || state.phase >= pattern.size())
        state = DashState{0, pattern[0], true};
    // A dash holds at most the vertices along its length (closer ones were merged).
    std::vector<PointF> dash;
    // A dash still open from the previous call was already stroked there. It resumes here at
    // line[0] as a new stroke, while the pattern position carries on unchanged.
    if (state.on)
        dash.push_back(line[0]);
    // When the raster is cancelled the walk stops, and state holds wherever it got to.
    for (std::size_t i = 1; i < line.size() && !raster.cancelled(); ++i) {
        PointF a = line[i - 1];
        const PointF b = line[i];
        double length = std::hypot(b.x - a.x, b.y - a.y);
        // A segment of infinite or NaN length is skipped without moving the pattern.
        if (!std::isfinite(length))
            continue;
        while (length > state.left && !raster.cancelled()) {
            const double t = state.left / length;
            a = PointF{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            length -= state.left;
            // The end of a dash strokes the collected points as an open line. The start of a dash
            // resets the collection to the single cut point.
            if (state.on) {
                dash.push_back(a);
                addStroke(raster, dash, width);
                dash.clear();
            } else {
                dash.assign(1, a);
            }
            state.on = !state.on;
            state.phase = (state.phase + 1) % pattern.size();
            state.left = pattern[state.phase];
        }
        state.left -= length;
        if (state.on)
            dash.push_back(b);
    }
    // A dash still open at the end of this piece is stroked now. state keeps on and left, so the
    // next piece continues the same dash.
    if (state.on && dash.size() >= 2)
        addStroke(raster, dash, width);
}

// Lines of fewer than three points are left alone. Each interior vertex is compared with the last
// kept one on each axis separately. With tolerance 1, (0,0), (0.5,0.2), (3,0), (3.4,0) becomes
// (0,0), (3,0), (3.4,0): the first and last points are always kept, even when they are close.
void mergeCloseVertices(std::vector<PointF> &line, double tolerance)
{
    if (line.size() < 3)
        return;
    std::size_t kept = 1;
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        const PointF &last = line[kept - 1];
        if (std::fabs(line[i].x - last.x) < tolerance && std::fabs(line[i].y - last.y) < tolerance)
            continue;
        line[kept++] = line[i];
    }
    line[kept++] = line.back();
    line.resize(kept);
}

} // namespace kartovex
