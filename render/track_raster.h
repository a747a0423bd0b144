// Drawing of the track polyline into a map bitmap: one pass with one pen.
//
// The pen is solid, not antialiased, with round ends and round joins: the
// stroke covers every pixel whose centre lies within half the pen width of
// the centre line (vertices are pixel corners). The centre line is walked
// pixel by pixel and widened by the pen's disc; each step writes only the
// pixels the disc gains, and segments reaching beyond the bitmap are clipped
// first. Compared with QPainter's aliased round-capped, round-joined stroke
// of the same width, edge pixels may differ by one pixel.
//
// Pure and thread-safe: writes only the caller's pixels.
#pragma once

#include "render/track_projection.h"

#include <QImage>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

struct TrackPen {
    int32_t width; // pixels, 1 to 32; even widths are symmetric about the line
    uint32_t argb; // premultiplied 0xAARRGGBB
};

// The two passes of the overlay: a black edge, then the red line on top.
inline constexpr TrackPen TrackOutlinePen{4, 0xFF000000u};
inline constexpr TrackPen TrackLinePen{2, 0xFFFF0000u};

// Pixels in the layout of the map bitmaps: one uint32 a pixel, rows
// bytesPerLine apart.
struct TrackPixels {
    uint32_t *bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerLine = 0;
};

// Draws the vertices in order (a move or a line to each) with the pen.
// Before each vertex the pass ends when stop is non-zero or, if given, when
// allowed is false. Returns the index of the first vertex not drawn:
// vertices.size() when the pass is complete.
std::size_t DrawTrackPass(const TrackPixels &target, std::span<const TPixelDrawTrack> vertices, const TrackPen &pen,
                          const std::atomic<int32_t> &stop, const std::atomic<bool> *allowed = nullptr);

// The same into a bitmap of format ARGB32_Premultiplied (or ARGB32/RGB32,
// which share the layout for opaque pens); other formats draw nothing and
// return 0.
std::size_t DrawTrackPass(QImage &target, std::span<const TPixelDrawTrack> vertices, const TrackPen &pen,
                          const std::atomic<int32_t> &stop, const std::atomic<bool> *allowed = nullptr);
