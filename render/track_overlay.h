// The whole track overlay of one picture: the tracks projected for the
// picture's view and drawn with both pens (all outlines before any line).
#pragma once

#include "render/track_projection.h"

#include <QImage>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <span>

// Returns false when stop ended it early.
bool DrawTrackOverlayInto(QImage &picture, const TTrackList &tracks, const TrackProjector &projector,
                          const std::atomic<int32_t> &stop);

// The tracks of the part strip of the picture only, drawn as a full overlay
// would draw them there: projected for the strip grown by the pens' reach
// (but not beyond the picture, whose edges decide what is left out) and
// clipped to the strip. With one line colour a track, each track's line
// has its own colour. Returns false when stop ended it early.
bool DrawTracksInStrip(QImage &picture, const QRect &strip, const TTrackList &tracks, const TrackProjector &projector,
                       const std::atomic<int32_t> &stop, std::span<const uint32_t> lineColours = {});
