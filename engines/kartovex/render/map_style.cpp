/*
 * Maps numeric object type codes to drawing styles for areas, lines and points, under a road-map
 * or a topographic profile. Each kind of style has a table of inclusive type ranges, and find
 * returns the first range that holds a code, so row order decides overlaps. styleProfileOf scans
 * the map once to pick the profile. The line and point lookups try the topographic table first
 * when asked, then fall back to the road-map table, then to a fixed default. The area lookup
 * ignores the profile.
 */
#include "map_style.h"

#include "kartovex/map_data.h"

#include <span>
#include <vector>

namespace kartovex {
namespace {

// One table row: its style applies to every code from first to last inclusive, so a row with first
// == last matches one code.
template<typename Style>
struct Rule {
    std::uint32_t first, last; // type codes, inclusive
    Style style;
};

// Linear scan that returns the first matching row, so an earlier row shadows any later overlapping
// one; null when no row matches. The pointer refers into a function-local static table, so it
// stays valid after the call.
template<typename Style>
const Style *find(std::span<const Rule<Style>> rules, std::uint32_t type)
{
    for (const Rule<Style> &r : rules)
        if (type >= r.first && type <= r.last)
            return &r.style;
    return nullptr;
}

// Colours shared by several rows, so water areas of different codes get the same fill and edge;
// intermittent water uses kWater.lighter(108), a slightly brighter fill.
const QColor kWater(0xaa, 0xd3, 0xdf);
const QColor kWaterEdge(0x7f, 0xb0, 0xc4);
const QColor kRoadCasing(0x80, 0x76, 0x6c);
const QColor kBuilding(0xd6, 0xc8, 0xbc), kBuildingEdge(0xb0, 0x9c, 0x8c);

// Serves every profile, because areaStyle never reads its profile argument. No two ranges here
// overlap, so row order does not change any result. Codes outside every range, such as 0x0f, get
// the default in areaStyle.
const std::vector<Rule<AreaStyle>> &roadMapAreas()
{
    // Built once on first call and returned by reference. The 0x4a row fills with a fully
    // transparent colour, and the 0x4b fill equals landColour().
    static const std::vector<Rule<AreaStyle>> rules{
        {0x4b, 0x4b, {QColor(0xf4, 0xf1, 0xe8), QColor(), 0, false}}, // map background
        {0x4a, 0x4a, {QColor(0, 0, 0, 0), QColor(), 0, false}}, // definition area
        {0x01, 0x03, {QColor(0xe3, 0xdc, 0xd3), QColor(0xcf, 0xc5, 0xb8), 2, true}}, // built-up areas
        {0x04, 0x04, {QColor(0xf0, 0xd9, 0xd9), QColor(0xd8, 0xa8, 0xa8), 2, true}}, // military
        {0x05, 0x06, {QColor(0xee, 0xee, 0xee), QColor(0xc8, 0xc8, 0xc8), 3, false}}, // parking
        {0x07, 0x07, {QColor(0xe0, 0xdf, 0xea), QColor(0xb8, 0xb6, 0xcc), 2, true}}, // airport
        {0x0e, 0x0e, {QColor(0xe0, 0xdf, 0xea), QColor(0xb8, 0xb6, 0xcc), 2, true}}, // runway area
        {0x08, 0x08, {QColor(0xf2, 0xdc, 0xe6), QColor(), 2, true}}, // shopping
        {0x09, 0x09, {QColor(0xc6, 0xe0, 0xea), QColor(), 2, true}}, // marina
        {0x0a, 0x0b, {QColor(0xf5, 0xe6, 0xc8), QColor(0xd9, 0xc5, 0xa0), 2, true}}, // campus, hospital
        {0x0c, 0x0c, {QColor(0xe6, 0xd8, 0xe6), QColor(0xcc, 0xb8, 0xcc), 2, true}}, // industrial
        {0x0d, 0x0d, {QColor(0xe8, 0xe4, 0xc8), QColor(), 1, true}}, // reservation
        {0x13, 0x13, {kBuilding, kBuildingEdge, 4, false}}, // buildings
        {0x14, 0x16, {QColor(0xc9, 0xe3, 0xb5), QColor(), 1, true}}, // parks and reserves
        {0x1e, 0x20, {QColor(0xc9, 0xe3, 0xb5), QColor(), 1, true}},
        {0x17, 0x17, {QColor(0xc8, 0xfa, 0xcc), QColor(0xa0, 0xd8, 0xa4), 2, true}}, // city park
        {0x18, 0x19, {QColor(0xb5, 0xe3, 0xb5), QColor(0x8c, 0xc8, 0x8c), 2, true}}, // golf, sport
        {0x1a, 0x1a, {QColor(0xc0, 0xd6, 0xb8), QColor(0x99, 0xb3, 0x90), 2, true}}, // cemetery
        {0x4e, 0x4e, {QColor(0xd6, 0xea, 0xb0), QColor(), 1, true}}, // orchard
        {0x4f, 0x4f, {QColor(0xd8, 0xe8, 0xc0), QColor(), 1, true}}, // scrub
        {0x50, 0x50, {QColor(0xad, 0xd1, 0x9e), QColor(), 1, true}}, // forest
        {0x51, 0x51, {QColor(0xcf, 0xe6, 0xe0), QColor(0x9c, 0xc6, 0xbc), 1, true}}, // wetland
        {0x52, 0x52, {QColor(0xee, 0xf0, 0xd5), QColor(), 1, true}}, // tundra, fields
        {0x53, 0x53, {QColor(0xf5, 0xe9, 0xc6), QColor(), 1, true}}, // sand, flats
        {0x4d, 0x4d, {QColor(0xf4, 0xfa, 0xff), QColor(0xb0, 0xc8, 0xe0), 3, true}}, // glacier
        {0x4c, 0x4c, {kWater.lighter(108), kWaterEdge, 3, true}}, // intermittent water
        {0x28, 0x29, {kWater, kWaterEdge, 3, true}}, // sea, water
        {0x32, 0x32, {kWater, kWaterEdge, 3, true}},
        {0x3b, 0x49, {kWater, kWaterEdge, 3, true}}, // lakes, rivers
        {0x6c, 0x6f, {kBuilding, kBuildingEdge, 4, false}},
    };
    return rules;
}

// Used on its own for road maps, and as the fallback for topographic sheets. Codes with no row,
// such as 0x0f, 0x17 or 0x19, get the grey default in lineStyle. Roundabouts (0x0c) copy the
// residential row exactly.
const std::vector<Rule<LineStyle>> &roadMapLines()
{
    using L = LineLayer;
    static const std::vector<Rule<LineStyle>> rules{
        {0x01,
         0x01,
         {L::Road, 9, QColor(0xe8, 0x92, 0xa2), QColor(0xb0, 0x50, 0x60), 24, 5.0, 32, Qt::SolidLine,
          true}}, // motorway
        {0x02,
         0x02,
         {L::Road, 8, QColor(0xf9, 0xb2, 0x9c), QColor(0xb8, 0x6a, 0x50), 20, 4.5, 28, Qt::SolidLine,
          true}}, // principal highway
        {0x03,
         0x03,
         {L::Road, 7, QColor(0xfc, 0xd6, 0xa4), QColor(0xa8, 0x80, 0x50), 16, 4.0, 26, Qt::SolidLine,
          true}}, // other highway
        {0x04,
         0x04,
         {L::Road, 6, QColor(0xf7, 0xfa, 0xbf), QColor(0x9a, 0x94, 0x60), 14, 3.5, 24, Qt::SolidLine,
          true}}, // arterial
        {0x05,
         0x05,
         {L::Road, 5, QColor(0xff, 0xff, 0xff), kRoadCasing, 12, 3.0, 22, Qt::SolidLine, true}}, // collector
        {0x06,
         0x06,
         {L::Road, 4, QColor(0xff, 0xff, 0xff), kRoadCasing, 9, 2.5, 20, Qt::SolidLine, true}}, // residential
        {0x0c,
         0x0c,
         {L::Road, 4, QColor(0xff, 0xff, 0xff), kRoadCasing, 9, 2.5, 20, Qt::SolidLine, true}}, // roundabout
        {0x07, 0x07, {L::Road, 3, QColor(0xff, 0xff, 0xff), kRoadCasing, 6, 1.8, 14, Qt::SolidLine, true}}, // alley
        {0x08,
         0x09,
         {L::Road, 6, QColor(0xf7, 0xfa, 0xbf), QColor(0x9a, 0x94, 0x60), 10, 2.5, 18, Qt::SolidLine, false}}, // ramps
        {0x0b,
         0x0b,
         {L::Road, 6, QColor(0xf7, 0xfa, 0xbf), QColor(0x9a, 0x94, 0x60), 10, 2.5, 18, Qt::SolidLine,
          false}}, // connector
        {0x0a,
         0x0a,
         {L::Road, 2, QColor(0xd8, 0xc8, 0xa8), QColor(0x8c, 0x78, 0x5a), 6, 1.8, 14, Qt::SolidLine, true}}, // unpaved
        {0x0d, 0x0e, {L::Road, 1, QColor(0xa0, 0x6a, 0x4a), QColor(), 2, 1.2, 4, Qt::DashLine, true}}, // tracks, trails
        {0x10, 0x13, {L::Road, 1, QColor(0xa0, 0x6a, 0x4a), QColor(), 2, 1.2, 4, Qt::DashLine, true}},
        {0x16, 0x16, {L::Road, 1, QColor(0xa0, 0x6a, 0x4a), QColor(), 2, 1.2, 4, Qt::DashLine, true}},
        {0x14,
         0x14,
         {L::Rail, 0, QColor(0x55, 0x55, 0x55), QColor(0xff, 0xff, 0xff), 4, 3.0, 7, Qt::SolidLine, true}}, // railway
        {0x15, 0x15, {L::Water, 0, QColor(0x7f, 0xb0, 0xc4), QColor(), 1, 1.0, 2, Qt::SolidLine, false}}, // shoreline
        {0x18, 0x18, {L::Water, 1, QColor(0x6a, 0xa8, 0xd0), QColor(), 3, 1.2, 6, Qt::SolidLine, true}}, // stream
        {0x26, 0x26, {L::Water, 1, QColor(0x6a, 0xa8, 0xd0), QColor(), 3, 1.2, 6, Qt::DashLine, true}}, // intermittent
        {0x1f, 0x1f, {L::Water, 2, QColor(0x6a, 0xa8, 0xd0), QColor(), 20, 2.5, 30, Qt::SolidLine, true}}, // river
        {0x1a, 0x1b, {L::Water, 3, QColor(0x50, 0x70, 0xb0), QColor(), 2, 1.2, 3, Qt::DashLine, true}}, // ferry
        {0x1c,
         0x1d,
         {L::Ground, 2, QColor(0x9c, 0x6a, 0xa8), QColor(), 3, 1.4, 4, Qt::DashDotLine, false}}, // boundaries
        {0x1e, 0x1e, {L::Ground, 2, QColor(0x9c, 0x6a, 0xa8), QColor(), 3, 2.0, 4, Qt::DashDotLine, false}},
        {0x20,
         0x20,
         {L::Ground, 0, QColor(0xc8, 0xa8, 0x80, 0xb0), QColor(), 0, 0.7, 1, Qt::SolidLine, false}}, // minor contour
        {0x23, 0x23, {L::Ground, 0, QColor(0xc8, 0xa8, 0x80, 0xb0), QColor(), 0, 0.7, 1, Qt::SolidLine, false}},
        {0x21,
         0x21,
         {L::Ground, 0, QColor(0xc0, 0x98, 0x70, 0xc0), QColor(), 0, 0.9, 1.2, Qt::SolidLine, false}}, // intermediate
        {0x24, 0x24, {L::Ground, 0, QColor(0xc0, 0x98, 0x70, 0xc0), QColor(), 0, 0.9, 1.2, Qt::SolidLine, false}},
        {0x22,
         0x22,
         {L::Ground, 1, QColor(0xb0, 0x88, 0x60, 0xd0), QColor(), 0, 1.2, 1.6, Qt::SolidLine, false}}, // major
        {0x25, 0x25, {L::Ground, 1, QColor(0xb0, 0x88, 0x60, 0xd0), QColor(), 0, 1.2, 1.6, Qt::SolidLine, false}},
        {0x27,
         0x27,
         {L::Road, 5, QColor(0xbb, 0xbb, 0xcc), QColor(0x88, 0x88, 0x99), 45, 3.0, 40, Qt::SolidLine, false}}, // runway
        {0x28, 0x28, {L::Overlay, 0, QColor(0x90, 0x90, 0x90), QColor(), 1, 1.2, 2, Qt::DashLine, false}}, // pipeline
        {0x29,
         0x29,
         {L::Overlay, 1, QColor(0x88, 0x88, 0x88), QColor(), 1, 1.0, 1.5, Qt::SolidLine, false}}, // power line
        {0x7e,
         0x7e,
         {L::Ground, 3, QColor(0x90, 0x90, 0x90), QColor(), 0, 1.0, 1.0, Qt::DotLine, false}}, // sheet frame
    };
    return rules;
}

// Topographic sheets: roads keep their colours but follow the scale down to
// hairlines, so a whole sheet is not a mass of casings; 0x27 is a railway.
const std::vector<Rule<LineStyle>> &topographicLines()
{
    using L = LineLayer;
    // Checked before roadMapLines only under the topographic profile. Codes missing here, such as
    // ramps (0x08), still take their road-map style. The 0x27 row is the only one in either line
    // table that sets the trailing field, and for topographic sheets it takes the place of the
    // road-map runway row.
    static const std::vector<Rule<LineStyle>> rules{
        {0x01,
         0x01,
         {L::Road, 9, QColor(0xe8, 0x92, 0xa2), QColor(0xb0, 0x50, 0x60), 24, 2.2, 32, Qt::SolidLine, true}},
        {0x02,
         0x02,
         {L::Road, 8, QColor(0xf9, 0xb2, 0x9c), QColor(0xb8, 0x6a, 0x50), 20, 1.8, 28, Qt::SolidLine, true}},
        {0x03,
         0x03,
         {L::Road, 7, QColor(0xfc, 0xd6, 0xa4), QColor(0xa8, 0x80, 0x50), 16, 1.5, 26, Qt::SolidLine, true}},
        {0x04,
         0x04,
         {L::Road, 6, QColor(0xe6, 0xd8, 0x70), QColor(0x9a, 0x94, 0x60), 12, 0.8, 24, Qt::SolidLine, true}},
        {0x05, 0x06, {L::Road, 4, QColor(0xff, 0xff, 0xff), kRoadCasing, 8, 0.7, 20, Qt::SolidLine, true}},
        {0x07, 0x07, {L::Road, 3, QColor(0xff, 0xff, 0xff), kRoadCasing, 5, 0.6, 14, Qt::SolidLine, true}},
        {0x0a, 0x0a, {L::Road, 2, QColor(0xa8, 0x8c, 0x6c), QColor(0x8c, 0x78, 0x5a), 5, 0.7, 14, Qt::SolidLine, true}},
        {0x27, 0x27, {L::Rail, 1, QColor(0x30, 0x30, 0x30), QColor(), 3, 1.3, 3, Qt::SolidLine, true, true}},
    };
    return rules;
}

// Keys are full two-byte codes. 0x2f01 must come before 0x2f00-0x2fff, and 0x6606 and 0x6616
// before 0x6600-0x66ff. Otherwise 0x2f01 would resolve to Service instead of Fuel, and 0x6606 to
// Landmark instead of Summit. 0x2f05 still falls through to Service.
const std::vector<Rule<PointStyle>> &roadMapPoints()
{
    using G = PointGlyph;
    // Plain locals, read only while the static table below is built on the first call.
    const QColor city(0x30, 0x30, 0x30), landmark(0x70, 0x58, 0x40);
    // City rows add two numbers that fall with each class (5 down to 1 and 100 down to 60). Rows
    // that give only a glyph and a colour take PointStyle's defaults for the rest.
    static const std::vector<Rule<PointStyle>> rules{
        {0x0100, 0x04ff, {G::City, city, 5, 100}}, // cities, large to small
        {0x0500, 0x07ff, {G::City, city, 4, 90}},
        {0x0800, 0x0aff, {G::City, city, 3, 80}},
        {0x0b00, 0x0dff, {G::City, city, 2, 70}},
        {0x0e00, 0x11ff, {G::City, city, 1, 60}},
        {0x2a00, 0x2aff, {G::Food, QColor(0xd0, 0x70, 0x20)}},
        {0x2b00, 0x2bff, {G::Lodging, QColor(0x20, 0x60, 0xb0)}},
        {0x2c00, 0x2dff, {G::Landmark, QColor(0x80, 0x50, 0x90)}},
        {0x2e00, 0x2eff, {G::Shop, QColor(0xa0, 0x40, 0x80)}},
        {0x2f01, 0x2f01, {G::Fuel, QColor(0x30, 0x30, 0x80)}},
        {0x2f00, 0x2fff, {G::Service, QColor(0x40, 0x70, 0x90)}},
        {0x3000, 0x30ff, {G::Emergency, QColor(0xc0, 0x20, 0x20)}},
        {0x6400, 0x64ff, {G::Landmark, landmark}},
        {0x6500, 0x65ff, {G::Water, QColor(0x30, 0x80, 0xc0)}},
        {0x6606, 0x6606, {G::Summit, QColor(0x70, 0x50, 0x30)}},
        {0x6616, 0x6616, {G::Summit, QColor(0x70, 0x50, 0x30)}},
        {0x6600, 0x66ff, {G::Landmark, landmark}},
    };
    return rules;
}

// Settlements keep their names at coarser levels by class; spot heights are
// small dots with a plain number; 0x2800 holds bare numbers (forest blocks).
const std::vector<Rule<PointStyle>> &topographicPoints()
{
    using G = PointGlyph;
    const QColor city(0x30, 0x30, 0x30), height(0x50, 0x40, 0x30);
    // Class boundaries differ from the road map: 0x0700 is class 3 here but class 4 there.
    // 0x0d00-0x11ff become spot heights instead of cities. City rows carry a fifth number. Codes
    // not matched here, such as 0x2a00, fall through to roadMapPoints.
    static const std::vector<Rule<PointStyle>> rules{
        {0x0100, 0x04ff, {G::City, city, 5, 100, 9}},
        {0x0500, 0x06ff, {G::City, city, 4, 95, 9}},
        {0x0700, 0x08ff, {G::City, city, 3, 90, 2}},
        {0x0900, 0x0aff, {G::City, city, 2, 85, 1}},
        {0x0b00, 0x0cff, {G::City, city, 1, 80, 1}},
        {0x0d00, 0x11ff, {G::SpotHeight, height, 0, 20}},
        {0x2800, 0x28ff, {G::LabelOnly, QColor(0x60, 0x70, 0x50), 0, 5}},
        {0x6402, 0x6402, {G::Landmark, QColor(0x70, 0x58, 0x40), 0, 50}},
    };
    return rules;
}

} // namespace

// Same value as the 0x4b background fill in roadMapAreas.
QColor landColour()
{
    return QColor(0xf4, 0xf1, 0xe8);
}
QColor outsideColour()
{
    return QColor(0xd9, 0xdc, 0xe0);
}

// Stops at the first line object of type 0x7e, the type styled as a sheet frame in the road-map
// table. A map with no such line, including an empty map, gets RoadMap. The cost grows with the
// object count until a match is found.
StyleProfile styleProfileOf(const MapData &map)
{
    for (const MapObject &o : map.objects)
        if (o.kind == ObjectKind::Line && o.type == 0x7e)
            return StyleProfile::Topographic;
    return StyleProfile::RoadMap;
}

// The profile parameter is unnamed and unused. Codes with no row, for example 0x0f, get a beige
// fill with an invalid (default-constructed) edge colour.
AreaStyle areaStyle(std::uint32_t type, StyleProfile)
{
    if (const AreaStyle *s = find<AreaStyle>(roadMapAreas(), type))
        return *s;
    return {QColor(0xe6, 0xe2, 0xd6), QColor(), 1, true};
}

// Two-stage lookup. Type 0x27 on a topographic sheet gives the dark railway row, and on a road map
// gives the runway row. Type 0x08 on a topographic sheet misses the first table and gets the
// road-map ramp row.
LineStyle lineStyle(std::uint32_t type, StyleProfile profile)
{
    if (profile == StyleProfile::Topographic)
        if (const LineStyle *s = find<LineStyle>(topographicLines(), type))
            return *s;
    if (const LineStyle *s = find<LineStyle>(roadMapLines(), type))
        return *s;
    // Fallback for unlisted codes: grey, with widths bounded between 1 and 2. Every other field
    // keeps LineStyle's defaults.
    LineStyle s;
    s.color = QColor(0x70, 0x70, 0x70);
    s.minWidth = 1.0;
    s.maxWidth = 2.0;
    return s;
}

PointStyle pointStyle(std::uint32_t type, StyleProfile profile)
{
    // POI types hold the subtype in the low byte; some writers give only the
    // high byte (Type=0x7 for 0x0700).
    const std::uint32_t t = type < 0x100 ? type << 8 : type;
    // Topographic rows win for the codes they cover; every other code still reaches the road-map
    // table on the next line.
    if (profile == StyleProfile::Topographic)
        if (const PointStyle *s = find<PointStyle>(topographicPoints(), t))
            return *s;
    if (const PointStyle *s = find<PointStyle>(roadMapPoints(), t))
        return *s;
    // Fallback for unmatched codes: a grey dot. The remaining fields come from PointStyle's
    // defaults.
    return {PointGlyph::Dot, QColor(0x60, 0x60, 0x60)};
}

} // namespace kartovex
