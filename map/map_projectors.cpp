/*
 * Turns blocks of track points into map-area pixels for one view, through the engine of that
 * view's mode, and gives the same pixels as GeoToScreen. MakeTrackProjector picks the projector
 * from the view's mode and the engine's Loaded flag. Each projector holds its own copy of the
 * view, so later changes to MapViewport do not move its pixels. Each one uses the engine's batch
 * export when it is present and otherwise calls the single-point export once per point. Both paths
 * then apply the same offset and rounding.
 */
#include "map/map_projectors.h"

#include "map/engine_binding.h"

#include <cstddef>

namespace {

class VectorProjector final : public TrackProjector {
public:
    explicit VectorProjector(const TMapViewport &view)
        : m_view(view)
    {
    }

    void project(const double *points, int32_t pointCount, double *xyOut) const override
    {
        // Each point record holds one value before its longitude and latitude, so the pairs start
        // one double in and lie PointStride doubles apart.
        projectPairs(points + 1, pointCount, PointStride, xyOut);
    }

    void projectPairs(const double *lonLat, int32_t pointCount, int32_t stride, double *xyOut) const override
    {
        const TKartovexEngine &engine = MapEngines.Kartovex;
        if (engine.PrintPointMapBatch) {
            engine.PrintPointMapBatch(m_view.MapHandle, m_view.PixelNaMetr, lonLat, pointCount, stride, xyOut);
        } else {
            // An engine without the optional batch export: the same pixels, a call a point.
            for (int32_t k = 0; k < pointCount; ++k) {
                const double *point = lonLat + std::size_t(k) * std::size_t(stride);
                double *xy = xyOut + 2 * std::size_t(k);
                engine.PrintPointMap(m_view.MapHandle, m_view.PixelNaMetr, point[0], point[1], &xy[0], &xy[1]);
            }
        }
        for (int32_t i = 0; i < 2 * pointCount; i += 2) {
            // The offset is added before rounding half away from zero, as GeoToScreen does, so a
            // point lands on the same whole pixel either way.
            xyOut[i] = RoundHalfAway(xyOut[i] + m_view.DeltaxMouse);
            xyOut[i + 1] = RoundHalfAway(xyOut[i + 1] + m_view.DeltayMouse);
        }
    }

private:
    const TMapViewport m_view;
};

class TileProjector final : public TrackProjector {
public:
    explicit TileProjector(const TMapViewport &view)
        : m_view(view)
    {
    }

    void project(const double *points, int32_t pointCount, double *xyOut) const override
    {
        projectPairs(points + 1, pointCount, PointStride, xyOut);
    }

    void projectPairs(const double *lonLat, int32_t pointCount, int32_t stride, double *xyOut) const override
    {
        const TTilnovaEngine &engine = MapEngines.Tilnova;
        if (engine.CoordsTransformBatch) {
            engine.CoordsTransformBatch(lonLat, pointCount, stride, m_view.ActiveTileSource, xyOut);
        } else {
            // An engine without the optional batch export: the same pixels, a call a point.
            for (int32_t k = 0; k < pointCount; ++k) {
                const double *point = lonLat + std::size_t(k) * std::size_t(stride);
                double *xy = xyOut + 2 * std::size_t(k);
                // The tile engine takes latitude before longitude, so point[1] goes first.
                engine.CoordsTransform(point[1], point[0], m_view.ActiveTileSource, &xy[0], &xy[1]);
            }
        }
        // The view's top-left world pixel uses integer halving: centre 512 and width 801 give
        // origin 112, so world pixel 600 lands at 488.
        const double originX = m_view.DeltaXMouseGe - m_view.ViewWidth / 2;
        const double originY = m_view.DeltaYMouseGe - m_view.ViewHeight / 2;
        for (int32_t i = 0; i < 2 * pointCount; i += 2) {
            xyOut[i] = RoundHalfAway(xyOut[i] - originX);
            xyOut[i + 1] = RoundHalfAway(xyOut[i + 1] - originY);
        }
    }

private:
    const TMapViewport m_view;
};

} // namespace

// Returns null for MapMode::None or when the mode's engine did not load; the render skips track
// drawing then.
std::unique_ptr<TrackProjector> MakeTrackProjector(const TMapViewport &view)
{
    if (view.Mode == MapMode::Vector && MapEngines.Kartovex.Loaded)
        return std::make_unique<VectorProjector>(view);
    if (view.Mode == MapMode::Tile && MapEngines.Tilnova.Loaded)
        return std::make_unique<TileProjector>(view);
    return nullptr;
}
