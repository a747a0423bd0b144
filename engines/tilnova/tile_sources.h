// The fifteen tile sources of the tile menu: default server template, tile
// numbering, projection and file type of each.
#pragma once

#include <string_view>

namespace tilnova {

enum class Projection {
    SphericalMercator, // EPSG:3857, the usual web map
    EllipsoidalMercator, // EPSG:3395, WGS84 ellipsoid (Yandex, ScanEx imagery)
};

struct SourceInfo {
    int number; // 1..15, the tile menu's numbers
    std::string_view name; // menu caption
    std::string_view folder; // cache sub-folder
    std::string_view url; // default URL template; empty when no public server is known
    std::string_view numbering; // how the service numbers its tiles (documentation)
    Projection projection;
    std::string_view extension; // cache file type
};

inline constexpr int kFirstSource = 1;
inline constexpr int kLastSource = 15;
inline constexpr int kSourceCount = kLastSource - kFirstSource + 1;

// nullptr for numbers outside 1..15.
const SourceInfo *findSource(int number);

} // namespace tilnova
