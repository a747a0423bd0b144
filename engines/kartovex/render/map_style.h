// How each Garmin type code looks: area fills, line pens with casings,
// point symbols with their label priority. Types follow the common
// Garmin/cGPSmapper road-map table; topographic sheets reuse some codes for
// other things (0x27 is a railway, 0x0d00–0x1100 are spot heights), so they
// get a second table of their own that takes precedence. Both are tables in
// map_style.cpp; unknown codes get a neutral style so nothing disappears.
#pragma once

#include <QColor>

#include <cstdint>

namespace kartovex {

class MapData;

enum class StyleProfile { RoadMap, Topographic };

// Topographic sheets carry their sheet frame as a line of type 0x7e.
StyleProfile styleProfileOf(const MapData &map);

struct AreaStyle {
    QColor fill;
    QColor outline; // invalid: no outline
    int layer = 0; // drawing order, lower first
    bool labelled = true; // area labels are shown for this type
};

enum class LineLayer { Ground = 0, Water = 1, Road = 2, Rail = 3, Overlay = 4 };

struct LineStyle {
    LineLayer layer = LineLayer::Ground;
    int rank = 0; // roads: higher classes draw on top
    QColor color;
    QColor casing; // invalid: no casing
    double widthMetres = 0.0; // real width, used when zoomed in
    double minWidth = 1.0; // pixels, at any zoom
    double maxWidth = 24.0;
    Qt::PenStyle dash = Qt::SolidLine;
    bool labelAlong = false; // street and river names follow the line
    bool ties = false; // railway drawn as a line with cross ties
};

enum class PointGlyph {
    Dot,
    City,
    Food,
    Lodging,
    Fuel,
    Shop,
    Service,
    Emergency,
    Landmark,
    Summit,
    Water,
    SpotHeight,
    LabelOnly
};

struct PointStyle {
    PointGlyph glyph = PointGlyph::Dot;
    QColor color;
    int citySize = 0; // 1 (village) .. 5 (large city) for City glyphs
    int priority = 30; // higher wins a crowded place, for symbol and label
    int keepToLevel = -1; // shown up to this level even above the object's own EndLevel
};

AreaStyle areaStyle(std::uint32_t type, StyleProfile profile = StyleProfile::RoadMap);
LineStyle lineStyle(std::uint32_t type, StyleProfile profile = StyleProfile::RoadMap);
PointStyle pointStyle(std::uint32_t type, StyleProfile profile = StyleProfile::RoadMap);

QColor landColour();
QColor outsideColour();

} // namespace kartovex
