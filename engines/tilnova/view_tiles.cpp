/*
 * viewAround turns a centre point and a size into a View with a top-left corner. tilesInView lists
 * the tiles that overlap that view, clipped to the world's 0..n-1 range and to kMaxViewSide. It
 * then sorts them by squared distance from the view's centre, breaking ties by row and then by
 * column.
 */
#include "view_tiles.h"

#include <algorithm>
#include <tuple>

namespace tilnova {

namespace {

int64_t floorDiv(int64_t a, int64_t b)
{
    // Rounds toward minus infinity for positive b: -1 / 256 gives -1 where C++ division gives 0. A
    // view starting left of the world therefore maps to column -1 before it is clamped to 0.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

View viewAround(int32_t centreX, int32_t centreY, int32_t width, int32_t height, int32_t zoom)
{
    // The corner uses the unclamped size. A negative size is then clamped to 0, which makes
    // tilesInView return no tiles.
    View view{int64_t{centreX} - width / 2, int64_t{centreY} - height / 2, width, height, zoom};
    view.width = std::clamp(width, 0, kMaxViewSide);
    view.height = std::clamp(height, 0, kMaxViewSide);
    return view;
}

std::vector<TileId> tilesInView(const View &view)
{
    std::vector<TileId> tiles;
    if (view.zoom < kMinZoom || view.zoom > kMaxZoom || view.width <= 0 || view.height <= 0)
        return tiles;
    const int64_t n = int64_t{1} << (view.zoom - 1);
    const int64_t x0 = std::max<int64_t>(floorDiv(view.left, kTileSize), 0);
    const int64_t y0 = std::max<int64_t>(floorDiv(view.top, kTileSize), 0);
    const int64_t width = std::min(view.width, kMaxViewSide);
    const int64_t height = std::min(view.height, kMaxViewSide);
    // The last covered pixel is left + width - 1. So left 0 with width 256 spans column 0 only,
    // and width 257 reaches column 1.
    const int64_t x1 = std::min<int64_t>(floorDiv(view.left + width - 1, kTileSize), n - 1);
    const int64_t y1 = std::min<int64_t>(floorDiv(view.top + height - 1, kTileSize), n - 1);
    // The range is empty when the view lies wholly outside the world.
    if (x0 > x1 || y0 > y1)
        return tiles;
    // A side of 16384 pixels starting mid-tile meets 65 tiles, so the list holds at most 65 x 65
    // entries.
    tiles.reserve(size_t((x1 - x0 + 1) * (y1 - y0 + 1)));
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
            tiles.push_back({view.zoom, static_cast<int>(x), static_cast<int>(y)});

    // Twice the distances, to stay in integers.
    const int64_t cx = 2 * view.left + view.width;
    // Doubled centres keep the arithmetic in integers. With left 0 and width 512, cx = 512; tile 0
    // then has dx = 256 - 512 = -256 and tile 1 has dx = 768 - 512 = 256, a tie.
    const int64_t cy = 2 * view.top + view.height;
    auto distance = [&](const TileId &t) {
        const int64_t dx = 2 * (int64_t{t.x} * kTileSize) + kTileSize - cx;
        const int64_t dy = 2 * (int64_t{t.y} * kTileSize) + kTileSize - cy;
        return dx * dx + dy * dy;
    };
    std::sort(tiles.begin(), tiles.end(), [&](const TileId &a, const TileId &b) {
        // No two tiles share a row and a column, so this is a strict total order. The result is
        // the same whatever order std::sort visits the elements in.
        return std::make_tuple(distance(a), a.y, a.x) < std::make_tuple(distance(b), b.y, b.x);
    });
    return tiles;
}

} // namespace tilnova
