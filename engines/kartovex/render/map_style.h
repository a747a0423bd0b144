// How each Garmin type code looks: area fills, line pens with casings,
// point symbols. Types follow the common Garmin/cGPSmapper table; unknown
// codes get a neutral style so nothing the map holds disappears.
#pragma once

#include <QColor>

#include <cstdint>

namespace kartovex {

struct AreaStyle {
    QColor fill;
    QColor outline;       // invalid: no outline
    int layer = 0;        // drawing order, lower first
    bool labelled = true; // area labels are shown for this type
};

enum class LineLayer { Ground = 0, Water = 1, Road = 2, Rail = 3, Overlay = 4 };

struct LineStyle {
    LineLayer layer = LineLayer::Ground;
    int rank = 0;              // roads: higher classes draw on top
    QColor color;
    QColor casing;             // invalid: no casing
    double widthMetres = 0.0;  // real width, used when zoomed in
    double minWidth = 1.0;     // pixels, at any zoom
    double maxWidth = 24.0;
    Qt::PenStyle dash = Qt::SolidLine;
    bool labelAlong = false;   // street and river names follow the line
};

enum class PointGlyph { Dot, City, Food, Lodging, Fuel, Shop, Service, Emergency, Landmark, Summit, Water };

struct PointStyle {
    PointGlyph glyph = PointGlyph::Dot;
    QColor color;
    int citySize = 0; // 1 (village) .. 5 (large city) for City glyphs
};

AreaStyle areaStyle(std::uint32_t type);
LineStyle lineStyle(std::uint32_t type);
PointStyle pointStyle(std::uint32_t type);

QColor landColour();
QColor outsideColour();

} // namespace kartovex
