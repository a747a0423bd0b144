// The whole track overlay of one picture: the tracks projected for the
// picture's view and drawn with both pens (all outlines before any line).
#pragma once

#include "render/track_projection.h"

#include <QImage>

#include <atomic>
#include <cstdint>

// Returns false when stop ended it early.
bool DrawTrackOverlayInto(QImage &picture, const TTrackList &tracks, const TrackProjector &projector,
                          const std::atomic<int32_t> &stop);
