// In-memory form of one Polish-format (.mp) map: objects with their
// per-level geometry in flat arrays, decoded UTF-8 labels, the extent and
// what the reader had to skip.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kartovex {

inline constexpr int kMaxLevels = 10; // levels 0 (most detailed) .. 9

struct GeoPoint {
    double lon = 0.0;
    double lat = 0.0;
};

struct GeoBox {
    double minLon = std::numeric_limits<double>::infinity();
    double minLat = std::numeric_limits<double>::infinity();
    double maxLon = -std::numeric_limits<double>::infinity();
    double maxLat = -std::numeric_limits<double>::infinity();

    bool valid() const { return minLon <= maxLon && minLat <= maxLat; }
    void extend(const GeoPoint &p)
    {
        minLon = p.lon < minLon ? p.lon : minLon;
        maxLon = p.lon > maxLon ? p.lon : maxLon;
        minLat = p.lat < minLat ? p.lat : minLat;
        maxLat = p.lat > maxLat ? p.lat : maxLat;
    }
    void extend(const GeoBox &b)
    {
        if (b.valid()) {
            extend(GeoPoint{b.minLon, b.minLat});
            extend(GeoPoint{b.maxLon, b.maxLat});
        }
    }
    bool intersects(const GeoBox &b) const
    {
        return minLon <= b.maxLon && b.minLon <= maxLon && minLat <= b.maxLat && b.minLat <= maxLat;
    }
};

enum class ObjectKind : std::uint8_t { Point, Line, Area };

// Label decorations found in Garmin escapes (~[0x2a] and friends).
enum LabelFlag : std::uint8_t { LabelNone = 0, LabelShield = 1 };

// One DataN (or OriginN) line: a point, a polyline part, or a polygon ring.
struct PartRef {
    std::uint32_t firstPoint = 0;
    std::uint32_t pointCount = 0;
    std::uint8_t level = 0;
};

struct MapObject {
    ObjectKind kind = ObjectKind::Point;
    std::uint8_t lowestLevel = 0; // lowest DataN level present
    std::uint8_t highestLevel = 0; // highest level the object is shown at (EndLevel or highest DataN)
    std::uint8_t labelFlags = LabelNone;
    std::uint32_t type = 0; // Garmin type, subtype in the low byte for POIs (0x2800, 0x2f08)
    std::uint32_t firstPart = 0; // parts are sorted by level
    std::uint32_t partCount = 0;
    std::uint32_t labelOffset = 0; // UTF-8 bytes in MapData::labelText
    std::uint32_t labelLength = 0;
    GeoBox box; // over all levels
};

struct ParseStats {
    std::uint32_t points = 0; // [POI] / [RGN10] / [RGN20] objects read
    std::uint32_t lines = 0; // [POLYLINE] / [RGN40]
    std::uint32_t areas = 0; // [POLYGON] / [RGN80]
    std::uint32_t brokenObjects = 0; // object sections dropped: bad data, no [END], no geometry
    std::uint32_t skippedSections = 0; // sections of no use here ([COUNTRIES], [RESTRICT], unknown)
    std::uint32_t badLines = 0; // overlong or undecodable lines
    std::uint64_t bytesRead = 0;
};

struct MapHeader {
    std::string id;
    std::string name; // UTF-8
    int codePage = 0; // 0 when the header named none
    int declaredLevels = 0; // Levels= as written
    int levelCount = 1; // usable levels after checking the LevelN lines
    std::array<int, kMaxLevels> levelBits{};
};

class MapData {
public:
    MapHeader header;
    std::vector<MapObject> objects;
    std::vector<PartRef> parts;
    std::vector<GeoPoint> points;
    std::string labelText;
    GeoBox extent;
    ParseStats stats;

    int minLevel() const { return 0; }
    int maxLevel() const { return header.levelCount - 1; }

    std::string_view label(const MapObject &o) const
    {
        return std::string_view(labelText).substr(o.labelOffset, o.labelLength);
    }
    std::span<const GeoPoint> pointsOf(const PartRef &p) const
    {
        return std::span<const GeoPoint>(points).subspan(p.firstPoint, p.pointCount);
    }
    // The object's geometry shown at `level`: the parts of its highest DataN
    // level not above `level`; empty when the object is not shown there.
    std::span<const PartRef> partsAt(const MapObject &o, int level) const;
    bool visibleAt(const MapObject &o, int level) const { return level >= o.lowestLevel && level <= o.highestLevel; }
};

} // namespace kartovex
