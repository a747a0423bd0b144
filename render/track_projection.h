// Projection of all tracks into one screen polyline for a render run.
//
// Pure and thread-safe: reads the shared, immutable track records, writes only
// the caller's vertex list. The conversion to pixels is the caller's (vector
// or tile mode), handed in as a TrackProjector that converts whole blocks.
#pragma once

#include "tracks/track_data.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// One vertex of the screen polyline: draw a line to (x, y), or only move there.
struct TPixelDrawTrack {
    int32_t x;
    int32_t y;
    bool lineTo;
};
static_assert(sizeof(TPixelDrawTrack) == 12, "the run keeps at most 12 bytes a point");

// Where a pixel lies relative to the view: 0 on the view, otherwise one bit
// per edge it lies beyond. x = 0 and y = 0 are on the view; x = viewWidth and
// y = viewHeight are beyond it.
enum OutsideBits : int {
    OutsideLeft = 1,
    OutsideTop = 2,
    OutsideRight = 4,
    OutsideBottom = 8,
};

constexpr int OutsideCode(int32_t x, int32_t y, int32_t viewWidth, int32_t viewHeight)
{
    int code = 0;
    if (x < 0)
        code |= OutsideLeft;
    else if (x >= viewWidth)
        code |= OutsideRight;
    if (y < 0)
        code |= OutsideTop;
    else if (y >= viewHeight)
        code |= OutsideBottom;
    return code;
}

// Converts track points to map-area pixels. Implementations must be callable
// from the render thread while the window converts points of its own.
class TrackProjector {
public:
    virtual ~TrackProjector() = default;

    // Stride between points in doubles: each track point is five doubles,
    // longitude second and latitude third.
    static constexpr int32_t PointStride = 5;

    // points: the first double of the first point's five (a track's Coords
    // plus 5 k). Writes 2 × pointCount doubles to xyOut, x then y per point:
    // map-area pixels rounded half away from zero (+0.5 for a positive value,
    // −0.5 otherwise, then truncated), so whole numbers.
    virtual void project(const double *points, int32_t pointCount, double *xyOut) const = 0;

    // The same for points given as longitude, latitude at lonLat[k * stride]
    // and lonLat[k * stride + 1]. By default through project().
    virtual void projectPairs(const double *lonLat, int32_t pointCount, int32_t stride, double *xyOut) const;
};

// A projected coordinate as a vertex coordinate: truncated, with values
// beyond the 32-bit range held at its ends (an extreme vector-map scale can
// throw points that far). A NaN goes to the low end, off the view.
inline int32_t PixelCoordinate(double whole)
{
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    if (!(whole > lo)) // NaN included
        return std::numeric_limits<int32_t>::min();
    if (whole >= hi)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(whole);
}

// Fills vertices (emptied first) with the polyline of all tracks, in list
// order, for a view of viewWidth × viewHeight pixels:
//  - each track begins with a move, so tracks are never joined;
//  - a segment whose ends both lie beyond the same edge draws nothing: a run
//    of such points collapses into one move that follows the later points;
//    whether a new move starts or the last one is carried along is decided
//    by one "line pending" state that lives across tracks;
//  - a line to the same pixel as the line just before it is not stored: with
//    round pen ends it adds nothing to the picture.
// Before each track and each point: when stop is non-zero while dragging is
// true the projection ends there and returns false (the vertices so far stay).
// A stop without a drag does not cut it short. Returns true when complete.
// Memory: one vertex (12 bytes) a point at most; the coordinates are read in
// place.
//
// Each track is walked at the coarsest of its levels (track_levels.h) whose
// line lies within half a pixel of the track's at this scale, and runs of
// vertices whose box lies wholly beyond one edge are passed over as the rules
// above would pass them (only their first and last vertex matter), so the
// cost follows what the view can show rather than the points held.
bool ProjectTracks(const TTrackList &tracks, const TrackProjector &projector, int32_t viewWidth, int32_t viewHeight,
                   const std::atomic<int32_t> &stop, const std::atomic<bool> &dragging,
                   std::vector<TPixelDrawTrack> &vertices);

// The same for the part of the view from (left, top), width × height pixels:
// vertices relative to that corner.
bool ProjectTracksIn(const TTrackList &tracks, const TrackProjector &projector, int32_t left, int32_t top,
                     int32_t width, int32_t height, const std::atomic<int32_t> &stop, const std::atomic<bool> &dragging,
                     std::vector<TPixelDrawTrack> &vertices);

// Rounding of map-area pixels: half away from zero.
inline double RoundHalfAway(double v)
{
    return v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
}
