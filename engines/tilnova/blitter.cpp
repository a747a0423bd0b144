#include "blitter.h"

#include <algorithm>
#include <cstring>

namespace tilnova {

namespace {

inline uint32_t sourceOver(uint32_t src, uint32_t dst)
{
    const uint32_t alpha = src >> 24;
    if (alpha == 255)
        return src;
    if (alpha == 0)
        return dst;
    const uint32_t inv = 255 - alpha;
    // Two channels at a time, the usual premultiplied blend.
    uint32_t rb = (dst & 0x00FF00FFu) * inv;
    uint32_t ag = ((dst >> 8) & 0x00FF00FFu) * inv;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return src + (rb | ag);
}

} // namespace

void fillRect(const Canvas &canvas, int left, int top, int width, int height, uint32_t colour)
{
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(left + width, canvas.width);
    const int y1 = std::min(top + height, canvas.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int y = y0; y < y1; ++y)
        std::fill(canvas.line(y) + x0, canvas.line(y) + x1, colour);
}

void drawTile(const Canvas &canvas, int left, int top, const TileImage &tile, int srcX, int srcY,
              int scale)
{
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(left + kTileSize, canvas.width);
    const int y1 = std::min(top + kTileSize, canvas.height);
    if (x0 >= x1 || y0 >= y1 || scale < 1)
        return;
    const uint32_t *pixels = tile.pixels.data();
    for (int y = y0; y < y1; ++y) {
        const uint32_t *src = pixels + size_t(srcY + (y - top) / scale) * kTileSize + srcX;
        uint32_t *dst = canvas.line(y);
        if (scale == 1) {
            if (tile.opaque) {
                std::memcpy(dst + x0, src + (x0 - left), size_t(x1 - x0) * sizeof(uint32_t));
            } else {
                for (int x = x0; x < x1; ++x)
                    dst[x] = sourceOver(src[x - left], dst[x]);
            }
        } else {
            for (int x = x0; x < x1; ++x)
                dst[x] = sourceOver(src[(x - left) / scale], dst[x]);
        }
    }
}

} // namespace tilnova
