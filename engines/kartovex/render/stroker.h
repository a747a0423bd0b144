// Turns polylines into filled outlines for SpanRaster: one quad per
// segment and a round cap at every vertex, filled non-zero, so the line
// is one shape blended once and its cost grows with its vertices and pixels
// only, however it crosses itself.
#pragma once

#include "span_raster.h"

#include <span>
#include <vector>

namespace kartovex {

// Adds the outline of a line `width` pixels wide. Lines under two pixels
// get square ends instead of round ones (the difference is below a pixel).
void addStroke(SpanRaster &raster, std::span<const PointF> line, double width, bool closed = false);

// Where a dash pattern stands along a line, so that a line fed in pieces
// keeps its pattern.
struct DashState {
    std::size_t phase = 0;
    double left = -1.0; // of the current dash or gap; negative: not started
    bool on = true;
};

// Strokes the dashes of `line` straight into `raster` as they are found: no
// list of dashes is built, so memory does not grow with the line's length
// on screen. Stops early when the raster's stop flag asked to end.
void addDashedStroke(SpanRaster &raster, std::span<const PointF> line, std::span<const double> pattern, double width,
                     DashState &state);

// Splits a polyline into dashes of `pattern` (on, off, on, off … pixels),
// continuing the pattern across vertices; each dash goes to `out` as its own
// run (starts in `runStarts`); both are replaced.
void dashPolyline(std::span<const PointF> line, std::span<const double> pattern, std::vector<PointF> &out,
                  std::vector<std::uint32_t> &runStarts);

// Drops vertices closer than `tolerance` pixels to the last kept one (the
// last vertex always stays), in place.
void mergeCloseVertices(std::vector<PointF> &line, double tolerance);

} // namespace kartovex
