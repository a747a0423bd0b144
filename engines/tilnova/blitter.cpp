/*
 * Draws tiles and plain fills into a Canvas of 32-bit premultiplied pixels. fillRect clips one
 * rectangle to the canvas, and fillAround fills the four bands around a rectangle with it.
 * drawTile clips the tile's square to the canvas, then copies or composites rows at scale 1, or
 * hands each row to a bilinear resampler when enlarging. The pixel arithmetic handles two 8-bit
 * channels per 32-bit word.
 */
#include "blitter.h"

#include <algorithm>
#include <cstring>

namespace tilnova {

namespace {

// Premultiplied source-over: dst is scaled by 255 - alpha and src is added. Fully opaque and fully
// clear sources return at once. The add and shift of 128 approximates division by 255 with
// rounding. The second pair of channels is masked in place rather than shifted back.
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

// Weights a by 256 - t and b by t, so t = 0 gives a, t = 256 gives b, and t = 128 averages them
// channel by channel.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t t) // t in 0..256
{
    const uint32_t s = 256 - t;
    const uint32_t rb = ((a & 0x00FF00FFu) * s + (b & 0x00FF00FFu) * t) >> 8;
    const uint32_t ag = ((a >> 8) & 0x00FF00FFu) * s + ((b >> 8) & 0x00FF00FFu) * t;
    return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
}

// One row of a bilinear enlargement; samples between pixel centres, clamped
// to the tile, so neighbouring enlarged parts join without seams.
void drawEnlargedRow(uint32_t *dst, int x0, int x1, int left, int row, const TileImage &tile, int srcX, int srcY,
                     int scale)
{
    // Source position in 1/256 pixel: src + (d + 0.5) / scale - 0.5.
    auto position = [scale](int origin, int d) { return origin * 256 + ((2 * d + 1) * 256) / (2 * scale) - 128; };
    // fy is the source row in 1/256 pixel, clamped to the tile. At scale 2 with srcY 0, row 0
    // gives -64, clamped to 0, and row 1 gives 64, a quarter pixel down. The next row is clamped
    // as well, so reads never leave the tile.
    const int fy = std::clamp(position(srcY, row), 0, (kTileSize - 1) * 256);
    const int ya = fy >> 8, yb = std::min(ya + 1, kTileSize - 1);
    const auto ty = uint32_t(fy & 255);
    const uint32_t *la = tile.pixels.data() + size_t(ya) * kTileSize;
    const uint32_t *lb = tile.pixels.data() + size_t(yb) * kTileSize;
    for (int x = x0; x < x1; ++x) {
        const int fx = std::clamp(position(srcX, x - left), 0, (kTileSize - 1) * 256);
        const int xa = fx >> 8, xb = std::min(xa + 1, kTileSize - 1);
        const auto tx = uint32_t(fx & 255);
        const uint32_t p = lerp(lerp(la[xa], la[xb], tx), lerp(lb[xa], lb[xb], tx), ty);
        // Opaque tiles overwrite the canvas; other tiles blend over it.
        dst[x] = tile.opaque ? p : sourceOver(p, dst[x]);
    }
}

} // namespace

// Clips to the canvas. A zero or negative width or height, or a rectangle wholly off the canvas,
// draws nothing.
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

// The 64-bit edges are clamped to the canvas before narrowing, and right and bottom never fall
// below left and top. A rectangle wholly off the canvas, say left beyond the width, leaves l = r =
// width, so the bands cover the entire canvas.
void fillAround(const Canvas &canvas, int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t colour)
{
    const int l = static_cast<int>(std::clamp<int64_t>(left, 0, canvas.width));
    const int r = static_cast<int>(std::clamp<int64_t>(right, l, canvas.width));
    const int t = static_cast<int>(std::clamp<int64_t>(top, 0, canvas.height));
    const int b = static_cast<int>(std::clamp<int64_t>(bottom, t, canvas.height));
    fillRect(canvas, 0, 0, canvas.width, t, colour);
    fillRect(canvas, 0, b, canvas.width, canvas.height - b, colour);
    fillRect(canvas, 0, t, l, b - t, colour);
    fillRect(canvas, r, t, canvas.width - r, b - t, colour);
}

// Clips the kTileSize square at (left, top) to the canvas. A scale below 1 draws nothing.
void drawTile(const Canvas &canvas, int left, int top, const TileImage &tile, int srcX, int srcY, int scale)
{
    const int x0 = std::max(left, 0);
    const int y0 = std::max(top, 0);
    const int x1 = std::min(left + kTileSize, canvas.width);
    const int y1 = std::min(top + kTileSize, canvas.height);
    if (x0 >= x1 || y0 >= y1 || scale < 1)
        return;
    const uint32_t *pixels = tile.pixels.data();
    for (int y = y0; y < y1; ++y) {
        uint32_t *dst = canvas.line(y);
        if (scale == 1) {
            // At scale 1 the canvas row y shows tile row srcY + (y - top), starting at column srcX
            // plus the part cut off on the left.
            const uint32_t *src = pixels + size_t(srcY + (y - top)) * kTileSize + srcX;
            if (tile.opaque) {
                std::memcpy(dst + x0, src + (x0 - left), size_t(x1 - x0) * sizeof(uint32_t));
            } else {
                for (int x = x0; x < x1; ++x)
                    dst[x] = sourceOver(src[x - left], dst[x]);
            }
        } else {
            drawEnlargedRow(dst, x0, x1, left, y - top, tile, srcX, srcY, scale);
        }
    }
}

} // namespace tilnova
