// A decoded tile: 256 x 256 pixels, premultiplied 0xAARRGGBB, rows top-down.
#pragma once

#include "tile_id.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tilnova {

struct TileImage {
    std::vector<uint32_t> pixels; // kTileSize * kTileSize
    bool opaque = true; // every alpha is 255: rows can be copied as they are
    int64_t modified = 0; // cache file time (seconds since the epoch), for freshness

    static constexpr size_t byteSize() { return size_t{kTileSize} * kTileSize * sizeof(uint32_t); }
};

using TileImagePtr = std::shared_ptr<const TileImage>;

} // namespace tilnova
