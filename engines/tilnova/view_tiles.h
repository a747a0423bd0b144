// The tiles that meet a view, in a fixed order: nearest to the view's centre
// first, ties by row then column. The same view always gives the same order.
#pragma once

#include "tile_id.h"

#include <cstdint>
#include <vector>

namespace tilnova {

struct View {
    int64_t left; // world pixel at the view's top-left corner
    int64_t top;
    int width;
    int height;
    int zoom;
};

// Views are at most this many pixels per side (64 tiles); larger sizes are
// cut to it, keeping the top-left corner, so the tile list stays bounded.
inline constexpr int kMaxViewSide = 16384;

// The view centred on world pixel (centreX, centreY): the top-left is the
// centre minus half the size (truncated), as the program places its view.
View viewAround(int32_t centreX, int32_t centreY, int32_t width, int32_t height, int32_t zoom);

std::vector<TileId> tilesInView(const View &view);

} // namespace tilnova
