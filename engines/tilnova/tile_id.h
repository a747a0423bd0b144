// One tile of the pyramid, in the engine's zoom (1..20; the usual web-map
// zoom is one less) with x and y counted from the top-left (XYZ).
#pragma once

#include <cstdint>

namespace tilnova {

inline constexpr int kMinZoom = 1;
inline constexpr int kMaxZoom = 20;
inline constexpr int kTileSize = 256;

struct TileId {
    int zoom = 0;
    int x = 0;
    int y = 0;

    int webZoom() const { return zoom - 1; }
    int64_t tilesPerAxis() const { return int64_t{1} << (zoom - 1); }
    bool valid() const
    {
        return zoom >= kMinZoom && zoom <= kMaxZoom && x >= 0 && y >= 0 && x < tilesPerAxis() && y < tilesPerAxis();
    }
    TileId parent(int levels) const { return {zoom - levels, x >> levels, y >> levels}; }
    friend bool operator==(const TileId &, const TileId &) = default;
};

} // namespace tilnova
