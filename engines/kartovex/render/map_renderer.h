// Draws one view of a map into an ARGB32-premultiplied image with QPainter.
#pragma once

#include "kartovex/clip.h"
#include "kartovex/map_data.h"
#include "kartovex/projection.h"
#include "kartovex/spatial_index.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kartovex {

struct RenderParams {
    double pixelsPerMetre = 1.0;
    int offsetX = 0; // added to the projected pixel, as the program does
    int offsetY = 0;
    int level = 0; // detail level, clamped to the map's range
    double styleScale = 1.0; // line widths and text sizes (the program's scale factor)
    bool drawText = true; // labels need a QGuiApplication for fonts
};

// Where the engine puts (lon, lat): the pixel whose centre is
// PrintPointMap + offset. QPainter's pixel (i, j) has its centre at
// (i + 0.5, j + 0.5), hence the half-pixel shift of every vertex.
inline constexpr double kPixelCentre = 0.5;

class MapRenderer {
public:
    using StopCheck = std::function<bool()>;
    using Progress = std::function<void(int)>;

    // True when drawn whole, false when `stop` asked to end early.
    // `ground` may hold every map point in ground metres (groundPoints());
    // when empty, points are projected as they are drawn.
    static bool render(const MapData &map, const SpatialIndex &index, const ViewProjection &view,
                       const RenderParams &params, QImage &target, const StopCheck &stop, const Progress &progress,
                       std::span<const PointF> ground = {});

    // Every point of the map in the view's ground metres (easting, northing),
    // which spares the Mercator formulas at each draw.
    static std::vector<PointF> groundPoints(const MapData &map, const ViewProjection &view);

    // The part of the map that can show in a picture of this size.
    static GeoBox visibleBox(const ViewProjection &view, const RenderParams &params, int width, int height);
};

} // namespace kartovex
