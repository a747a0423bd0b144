#include "map_style.h"

namespace kartovex {

QColor landColour() { return QColor(0xf4, 0xf1, 0xe8); }
QColor outsideColour() { return QColor(0xd9, 0xdc, 0xe0); }

AreaStyle areaStyle(std::uint32_t type)
{
    const QColor water(0xaa, 0xd3, 0xdf);
    const QColor waterEdge(0x7f, 0xb0, 0xc4);
    switch (type) {
    case 0x4b: return {landColour(), QColor(), 0, false};                        // map background
    case 0x4a: return {QColor(0, 0, 0, 0), QColor(), 0, false};                  // definition area
    case 0x01: case 0x02: case 0x03:                                              // built-up areas
        return {QColor(0xe3, 0xdc, 0xd3), QColor(0xcf, 0xc5, 0xb8), 2, true};
    case 0x04: return {QColor(0xf0, 0xd9, 0xd9), QColor(0xd8, 0xa8, 0xa8), 2, true}; // military
    case 0x05: case 0x06: return {QColor(0xee, 0xee, 0xee), QColor(0xc8, 0xc8, 0xc8), 3, false}; // parking
    case 0x07: case 0x0e: return {QColor(0xe0, 0xdf, 0xea), QColor(0xb8, 0xb6, 0xcc), 2, true};  // airport
    case 0x08: return {QColor(0xf2, 0xdc, 0xe6), QColor(), 2, true};            // shopping
    case 0x09: return {QColor(0xc6, 0xe0, 0xea), QColor(), 2, true};            // marina
    case 0x0a: case 0x0b: return {QColor(0xf5, 0xe6, 0xc8), QColor(0xd9, 0xc5, 0xa0), 2, true}; // campus, hospital
    case 0x0c: return {QColor(0xe6, 0xd8, 0xe6), QColor(0xcc, 0xb8, 0xcc), 2, true}; // industrial
    case 0x0d: return {QColor(0xe8, 0xe4, 0xc8), QColor(), 1, true};            // reservation
    case 0x13: return {QColor(0xd6, 0xc8, 0xbc), QColor(0xb0, 0x9c, 0x8c), 4, false}; // buildings
    case 0x14: case 0x15: case 0x16: case 0x1e: case 0x1f: case 0x20:           // parks and reserves
        return {QColor(0xc9, 0xe3, 0xb5), QColor(), 1, true};
    case 0x17: return {QColor(0xc8, 0xfa, 0xcc), QColor(0xa0, 0xd8, 0xa4), 2, true}; // city park
    case 0x18: case 0x19: return {QColor(0xb5, 0xe3, 0xb5), QColor(0x8c, 0xc8, 0x8c), 2, true}; // golf, sport
    case 0x1a: return {QColor(0xc0, 0xd6, 0xb8), QColor(0x99, 0xb3, 0x90), 2, true}; // cemetery
    case 0x4e: return {QColor(0xd6, 0xea, 0xb0), QColor(), 1, true};            // orchard
    case 0x4f: return {QColor(0xd8, 0xe8, 0xc0), QColor(), 1, true};            // scrub
    case 0x50: return {QColor(0xad, 0xd1, 0x9e), QColor(), 1, true};            // forest
    case 0x51: return {QColor(0xcf, 0xe6, 0xe0), QColor(0x9c, 0xc6, 0xbc), 1, true}; // wetland
    case 0x52: return {QColor(0xee, 0xf0, 0xd5), QColor(), 1, true};            // tundra, fields
    case 0x53: return {QColor(0xf5, 0xe9, 0xc6), QColor(), 1, true};            // sand, flats
    case 0x4d: return {QColor(0xf4, 0xfa, 0xff), QColor(0xb0, 0xc8, 0xe0), 3, true}; // glacier
    case 0x4c: return {water.lighter(108), waterEdge, 3, true};                 // intermittent water
    default: break;
    }
    if (type == 0x28 || type == 0x29 || type == 0x32 || (type >= 0x3b && type <= 0x49))
        return {water, waterEdge, 3, true};
    if (type >= 0x6c && type <= 0x6f)
        return {QColor(0xd6, 0xc8, 0xbc), QColor(0xb0, 0x9c, 0x8c), 4, false};
    return {QColor(0xe6, 0xe2, 0xd6), QColor(), 1, true};
}

LineStyle lineStyle(std::uint32_t type)
{
    const QColor roadCasing(0x80, 0x76, 0x6c);
    LineStyle s;
    switch (type) {
    case 0x01: // motorway
        return {LineLayer::Road, 9, QColor(0xe8, 0x92, 0xa2), QColor(0xb0, 0x50, 0x60), 24, 5.0, 32, Qt::SolidLine, true};
    case 0x02: // principal highway
        return {LineLayer::Road, 8, QColor(0xf9, 0xb2, 0x9c), QColor(0xb8, 0x6a, 0x50), 20, 4.5, 28, Qt::SolidLine, true};
    case 0x03: // other highway
        return {LineLayer::Road, 7, QColor(0xfc, 0xd6, 0xa4), QColor(0xa8, 0x80, 0x50), 16, 4.0, 26, Qt::SolidLine, true};
    case 0x04: // arterial
        return {LineLayer::Road, 6, QColor(0xf7, 0xfa, 0xbf), QColor(0x9a, 0x94, 0x60), 14, 3.5, 24, Qt::SolidLine, true};
    case 0x05: // collector
        return {LineLayer::Road, 5, QColor(0xff, 0xff, 0xff), roadCasing, 12, 3.0, 22, Qt::SolidLine, true};
    case 0x06: case 0x0c: // residential street, roundabout
        return {LineLayer::Road, 4, QColor(0xff, 0xff, 0xff), roadCasing, 9, 2.5, 20, Qt::SolidLine, true};
    case 0x07: // alley, private road
        return {LineLayer::Road, 3, QColor(0xff, 0xff, 0xff), roadCasing, 6, 1.8, 14, Qt::SolidLine, true};
    case 0x08: case 0x09: case 0x0b: // ramps and connectors
        return {LineLayer::Road, 6, QColor(0xf7, 0xfa, 0xbf), QColor(0x9a, 0x94, 0x60), 10, 2.5, 18, Qt::SolidLine, false};
    case 0x0a: // unpaved road
        return {LineLayer::Road, 2, QColor(0xd8, 0xc8, 0xa8), QColor(0x8c, 0x78, 0x5a), 6, 1.8, 14, Qt::SolidLine, true};
    case 0x0d: case 0x0e: case 0x10: case 0x11: case 0x12: case 0x13: case 0x16: // tracks, paths, trails
        return {LineLayer::Road, 1, QColor(0xa0, 0x6a, 0x4a), QColor(), 2, 1.2, 4, Qt::DashLine, true};
    case 0x14: // railway
        return {LineLayer::Rail, 0, QColor(0x55, 0x55, 0x55), QColor(0xff, 0xff, 0xff), 4, 3.0, 7, Qt::SolidLine, true};
    case 0x15: // shoreline
        return {LineLayer::Water, 0, QColor(0x7f, 0xb0, 0xc4), QColor(), 1, 1.0, 2, Qt::SolidLine, false};
    case 0x18: case 0x26: // stream, intermittent river
        return {LineLayer::Water, 1, QColor(0x6a, 0xa8, 0xd0), QColor(), 3, 1.2, 6,
                type == 0x26 ? Qt::DashLine : Qt::SolidLine, true};
    case 0x1f: // river
        return {LineLayer::Water, 2, QColor(0x6a, 0xa8, 0xd0), QColor(), 20, 2.5, 30, Qt::SolidLine, true};
    case 0x1a: case 0x1b: // ferry
        return {LineLayer::Water, 3, QColor(0x50, 0x70, 0xb0), QColor(), 2, 1.2, 3, Qt::DashLine, true};
    case 0x1c: case 0x1d: case 0x1e: // boundaries
        return {LineLayer::Ground, 2, QColor(0x9c, 0x6a, 0xa8), QColor(), 3, type == 0x1e ? 2.0 : 1.4, 4, Qt::DashDotLine, false};
    case 0x20: case 0x23: // minor contour
        return {LineLayer::Ground, 0, QColor(0xc8, 0xa8, 0x80, 0xb0), QColor(), 0, 0.7, 1, Qt::SolidLine, false};
    case 0x21: case 0x24: // intermediate contour
        return {LineLayer::Ground, 0, QColor(0xc0, 0x98, 0x70, 0xc0), QColor(), 0, 0.9, 1.2, Qt::SolidLine, false};
    case 0x22: case 0x25: // major contour
        return {LineLayer::Ground, 1, QColor(0xb0, 0x88, 0x60, 0xd0), QColor(), 0, 1.2, 1.6, Qt::SolidLine, false};
    case 0x27: // runway
        return {LineLayer::Road, 5, QColor(0xbb, 0xbb, 0xcc), QColor(0x88, 0x88, 0x99), 45, 3.0, 40, Qt::SolidLine, false};
    case 0x28: // pipeline
        return {LineLayer::Overlay, 0, QColor(0x90, 0x90, 0x90), QColor(), 1, 1.2, 2, Qt::DashLine, false};
    case 0x29: // power line
        return {LineLayer::Overlay, 1, QColor(0x88, 0x88, 0x88), QColor(), 1, 1.0, 1.5, Qt::SolidLine, false};
    case 0x7e: // sheet frame of topographic maps
        return {LineLayer::Ground, 3, QColor(0x90, 0x90, 0x90), QColor(), 0, 1.0, 1.0, Qt::DotLine, false};
    default:
        break;
    }
    s.color = QColor(0x70, 0x70, 0x70);
    s.minWidth = 1.0;
    s.maxWidth = 2.0;
    return s;
}

PointStyle pointStyle(std::uint32_t type)
{
    // POI types hold the subtype in the low byte; some writers give only the
    // high byte (Type=0x7 for 0x0700).
    const std::uint32_t t = type < 0x100 ? type << 8 : type;
    const std::uint32_t group = t >> 8;
    if (group >= 0x01 && group <= 0x11) // cities, large to small
        return {PointGlyph::City, QColor(0x30, 0x30, 0x30), group <= 0x04 ? 5 : group <= 0x07 ? 4 : group <= 0x0a ? 3 : group <= 0x0d ? 2 : 1};
    switch (group) {
    case 0x2a: return {PointGlyph::Food, QColor(0xd0, 0x70, 0x20), 0};
    case 0x2b: return {PointGlyph::Lodging, QColor(0x20, 0x60, 0xb0), 0};
    case 0x2c: case 0x2d: return {PointGlyph::Landmark, QColor(0x80, 0x50, 0x90), 0};
    case 0x2e: return {PointGlyph::Shop, QColor(0xa0, 0x40, 0x80), 0};
    case 0x2f: return t == 0x2f01 ? PointStyle{PointGlyph::Fuel, QColor(0x30, 0x30, 0x80), 0}
                                  : PointStyle{PointGlyph::Service, QColor(0x40, 0x70, 0x90), 0};
    case 0x30: return {PointGlyph::Emergency, QColor(0xc0, 0x20, 0x20), 0};
    case 0x64: return {PointGlyph::Landmark, QColor(0x70, 0x58, 0x40), 0};
    case 0x65: return {PointGlyph::Water, QColor(0x30, 0x80, 0xc0), 0};
    case 0x66: return t == 0x6616 || t == 0x6606 ? PointStyle{PointGlyph::Summit, QColor(0x70, 0x50, 0x30), 0}
                                                 : PointStyle{PointGlyph::Landmark, QColor(0x70, 0x58, 0x40), 0};
    default: return {PointGlyph::Dot, QColor(0x60, 0x60, 0x60), 0};
    }
}

} // namespace kartovex
