// Clipping of projected geometry to a guard rectangle around the picture,
// so that far-away vertices of a zoomed-in view never reach the rasteriser.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kartovex {

struct PointF {
    double x = 0.0;
    double y = 0.0;
};

struct ClipRect {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

// Appends the pieces of the polyline inside `r` to `points`; each piece starts
// at an index pushed to `runStarts`.
void clipPolyline(std::span<const PointF> line, const ClipRect &r, std::vector<PointF> &points,
                  std::vector<std::uint32_t> &runStarts);

// Sutherland–Hodgman: the ring clipped to `r` replaces `out` (empty when
// nothing is inside). `scratch` is reused storage.
void clipPolygon(std::span<const PointF> ring, const ClipRect &r, std::vector<PointF> &out,
                 std::vector<PointF> &scratch);

} // namespace kartovex
