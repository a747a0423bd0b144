// Drawing tiles into a caller's ARGB32-premultiplied pixel buffer.
#pragma once

#include "tile_image.h"

#include <cstdint>

namespace tilnova {

struct Canvas {
    uint8_t *bits;
    int width; // drawable area: never beyond the buffer
    int height;
    int bytesPerLine;

    uint32_t *line(int y) const { return reinterpret_cast<uint32_t *>(bits + int64_t(y) * bytesPerLine); }
};

// Fills the rectangle (clipped) with one colour.
void fillRect(const Canvas &canvas, int left, int top, int width, int height, uint32_t colour);

// Fills everything outside the rectangle [left, right) x [top, bottom).
void fillAround(const Canvas &canvas, int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t colour);

// Draws the square (srcX, srcY, 256/scale) of the tile enlarged scale times
// (a power of two, 1..256, bilinear) with its top-left at (left, top). Non-opaque
// tiles are composited over what is there.
void drawTile(const Canvas &canvas, int left, int top, const TileImage &tile, int srcX, int srcY, int scale);

} // namespace tilnova
