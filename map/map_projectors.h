#pragma once

#include "map/map_viewport.h"
#include "render/track_projection.h"

#include <memory>

// Track points to map-area pixels of one view, a block at a time, through the
// engine of the view's mode: the same pixels as GeoToScreen gives one by one.
// None without a usable mode.
std::unique_ptr<TrackProjector> MakeTrackProjector(const TMapViewport &view);
