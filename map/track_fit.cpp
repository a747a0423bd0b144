/*
 * Fits and centres the map view on track samples by writing MapViewport fields directly. In tile
 * mode, worldShare turns positions into shares of the world's side, and the closest zoom is found
 * by testing each zoom's world size against the room inside the margins. The world pixel of the
 * box's middle then becomes the view's centre before FitTileView. In vector mode the scale is
 * corrected over several rounds from the pixel box of the sample's points. Every change is
 * followed by ApplyEngineParameters, because GeoToScreen reads positions with the parameters last
 * applied. BoundsOnView and CentreViewOn use the same two paths without changing zoom or scale.
 */
#include "map/track_fit.h"

#include "map/engine_binding.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/vector_map_view.h"

#include <algorithm>
#include <cmath>

namespace {

// Vector scales below this are refused by the zoom as well.
constexpr double SmallestScale = 0.00005;

// A tile-mode position as a share of the world's side (0..1 from the
// top-left), whatever zoom the engine converts at: the engine gives world
// pixels at the zoom of its last drawing, so they are divided by the width
// of the world at that zoom.
struct WorldShare {
    double x;
    double y;
};

// Projects longitudes -180 and 180 at latitude 0 to get the world's width in the engine's current
// pixels, and divides both coordinates by it. Example: west 0 and east 1024 put a point at x 256
// at share 0.25. False when the side is not positive (NaN included) or a share is not finite.
bool worldShare(double lon, double lat, WorldShare &share)
{
    const TTilnovaEngine &engine = MapEngines.Tilnova;
    const int32_t source = MapViewport.ActiveTileSource;
    double west = 0, east = 0, x = 0, y = 0, unused = 0;
    engine.CoordsTransform(0.0, -180.0, source, &west, &unused);
    engine.CoordsTransform(0.0, 180.0, source, &east, &unused);
    const double side = east - west;
    if (!(side > 0))
        return false;
    engine.CoordsTransform(lat, lon, source, &x, &y);
    share = {(x - west) / side, y / side};
    return std::isfinite(share.x) && std::isfinite(share.y);
}

// Tries zooms from TrackFitMaxZoom down to MinZoom and keeps the first at which the box fits the
// room; if none does, zoom stays MinZoom. Example: a box 0.001 of the world wide in a 960-pixel
// room takes 524 pixels on a 524288-pixel world and fits, but 1049 on a 1048576-pixel world and
// does not.
bool fitTile(const TGeoBounds &b)
{
    TMapViewport &v = MapViewport;
    WorldShare northWest{}, southEast{};
    if (!worldShare(b.MinLon, b.MaxLat, northWest) || !worldShare(b.MaxLon, b.MinLat, southEast))
        return false;
    const double shareWidth = std::abs(southEast.x - northWest.x);
    const double shareHeight = std::abs(southEast.y - northWest.y);
    // The view less a 20-pixel margin on each side, and at least 1 pixel, so a view narrower than
    // 40 pixels still gives a positive room.
    const double roomWidth = std::max(1, v.ViewWidth - 2 * TrackFitMargin);
    const double roomHeight = std::max(1, v.ViewHeight - 2 * TrackFitMargin);
    int32_t zoom = MinZoom;
    for (int32_t z = TrackFitMaxZoom; z >= MinZoom; --z) {
        int32_t side = 0, unused = 0;
        WorldSize(z, side, unused);
        if (shareWidth * side <= roomWidth && shareHeight * side <= roomHeight) {
            zoom = z;
            break;
        }
    }
    int32_t side = 0, unused = 0;
    WorldSize(zoom, side, unused);
    v.Zoom = zoom;
    // DeltaXMouseGe and DeltaYMouseGe hold the world pixel at the view's centre at the new zoom:
    // the mean of the two shares times that zoom's side.
    v.DeltaXMouseGe = int32_t(std::lround((northWest.x + southEast.x) * 0.5 * side));
    v.DeltaYMouseGe = int32_t(std::lround((northWest.y + southEast.y) * 0.5 * side));
    FitTileView();
    return true;
}

// The pixel box of the sample under the current engine parameters.
bool projectedBox(const TGeoSample &sample, double &left, double &top, double &right, double &bottom)
{
    // Skips points the engine cannot project or that give non-finite pixels, and returns false
    // when none remain, leaving the outputs untouched.
    bool any = false;
    for (const QPointF &point : sample.Points) {
        double x = 0, y = 0;
        if (!GeoToScreen(point.x(), point.y(), x, y) || !std::isfinite(x) || !std::isfinite(y))
            continue;
        if (!any) {
            left = right = x;
            top = bottom = y;
            any = true;
        }
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    return any;
}

// Each round measures the sample's pixel box and multiplies PixelNaMetr by the smaller of
// room/width and room/height, clamped to SmallestScale..TrackFitMaxScale. An extent of half a
// pixel or less is ignored, so a single point keeps its scale and is only centred. Example: a box
// of 480 × 200 in a room of 960 × 560 gives factors 2 and 2.8, so the scale doubles.
bool fitVector(const TGeoSample &sample)
{
    TMapViewport &v = MapViewport;
    // A scale that is zero, negative or NaN cannot be corrected by multiplying, so the fit gives
    // up.
    if (!(v.PixelNaMetr > 0))
        return false;
    const double roomWidth = std::max(1, v.ViewWidth - 2 * TrackFitMargin);
    const double roomHeight = std::max(1, v.ViewHeight - 2 * TrackFitMargin);
    // Pixels grow with the scale; more rounds settle the projections whose
    // pixels do not grow in proportion (the perspective view, a whole world).
    for (int round = 0; round < 4; ++round) {
        ApplyEngineParameters();
        double left = 0, top = 0, right = 0, bottom = 0;
        if (!projectedBox(sample, left, top, right, bottom))
            return false;
        const double width = right - left;
        const double height = bottom - top;
        double factor = 0;
        if (width > 0.5)
            factor = roomWidth / width;
        if (height > 0.5)
            factor = factor > 0 ? std::min(factor, roomHeight / height) : roomHeight / height;
        if (factor > 0 && std::isfinite(factor))
            v.PixelNaMetr = std::clamp(v.PixelNaMetr * factor, SmallestScale, TrackFitMaxScale);
        // The middle of the projected box, not of the degrees, goes to the
        // middle of the view.
        v.DeltaxMouse = 0;
        v.DeltayMouse = 0;
        ApplyEngineParameters();
        if (!projectedBox(sample, left, top, right, bottom))
            return false;
        v.DeltaxMouse = std::round(v.ViewWidth / 2.0 - (left + right) / 2);
        v.DeltayMouse = std::round(v.ViewHeight / 2.0 - (top + bottom) / 2);
        // Applied again so the next round, and any later GeoToScreen, sees the new offset.
        ApplyEngineParameters();
    }
    return true;
}

} // namespace

// An invalid box or MapMode::None returns false before anything is touched. Each mode also needs
// its engine loaded.
bool FitViewToBounds(const TGeoSample &sample)
{
    if (!sample.Bounds.Valid)
        return false;
    switch (MapViewport.Mode) {
    case MapMode::Tile:
        return MapEngines.Tilnova.Loaded && fitTile(sample.Bounds);
    case MapMode::Vector:
        return MapEngines.Kartovex.Loaded && fitVector(sample);
    case MapMode::None:
        break;
    }
    return false;
}

// In tile mode the box's world pixels at the current zoom are shifted so that the view's left
// edge, DeltaXMouseGe less half the width, becomes 0. Example: DeltaXMouseGe 5000 and width 800
// put the edge at 4600, so a box spanning 4500..4650 becomes -100..50 and overlaps. Vector mode
// tests the projected points' box against the view the same way.
bool BoundsOnView(const TGeoSample &sample)
{
    const TMapViewport &v = MapViewport;
    const TGeoBounds &bounds = sample.Bounds;
    if (!bounds.Valid)
        return false;
    if (v.Mode == MapMode::Tile) {
        WorldShare northWest{}, southEast{};
        int32_t side = 0, unused = 0;
        if (!MapEngines.Tilnova.Loaded || !WorldSize(v.Zoom, side, unused) ||
            !worldShare(bounds.MinLon, bounds.MaxLat, northWest) ||
            !worldShare(bounds.MaxLon, bounds.MinLat, southEast))
            return false;
        const double left = northWest.x * side - (v.DeltaXMouseGe - v.ViewWidth / 2);
        const double right = southEast.x * side - (v.DeltaXMouseGe - v.ViewWidth / 2);
        const double top = northWest.y * side - (v.DeltaYMouseGe - v.ViewHeight / 2);
        const double bottom = southEast.y * side - (v.DeltaYMouseGe - v.ViewHeight / 2);
        return right >= 0 && left < v.ViewWidth && bottom >= 0 && top < v.ViewHeight;
    }
    if (v.Mode != MapMode::Vector || !MapEngines.Kartovex.Loaded)
        return false;
    ApplyEngineParameters();
    double left = 0, top = 0, right = 0, bottom = 0;
    if (!projectedBox(sample, left, top, right, bottom))
        return false;
    return right >= 0 && left < v.ViewWidth && bottom >= 0 && top < v.ViewHeight;
}

bool FitToTracks()
{
    if (!FitViewToBounds(TrackListSample(TrackList)))
        return false;
    // The redraw is requested only after a successful fit.
    RequestMapRedraw(false);
    return true;
}

// Tile mode stores the point's world pixel at the current zoom as the view's centre. Vector mode
// clears the offsets, projects the point and shifts it by the difference to the view's middle.
// Example: a point at (300, 900) in an 800 × 600 view gives offsets 100 and -600.
bool CentreViewOn(double lon, double lat)
{
    TMapViewport &v = MapViewport;
    if (v.Mode == MapMode::Tile && MapEngines.Tilnova.Loaded) {
        WorldShare share{};
        int32_t side = 0, unused = 0;
        if (!worldShare(lon, lat, share) || !WorldSize(v.Zoom, side, unused))
            return false;
        v.DeltaXMouseGe = int32_t(std::lround(share.x * side));
        v.DeltaYMouseGe = int32_t(std::lround(share.y * side));
        FitTileView();
        return true;
    }
    if (v.Mode == MapMode::Vector && MapEngines.Kartovex.Loaded) {
        v.DeltaxMouse = 0;
        v.DeltayMouse = 0;
        ApplyEngineParameters();
        double x = 0, y = 0;
        if (!GeoToScreen(lon, lat, x, y) || !std::isfinite(x) || !std::isfinite(y))
            return false;
        v.DeltaxMouse = std::round(v.ViewWidth / 2.0 - x);
        v.DeltayMouse = std::round(v.ViewHeight / 2.0 - y);
        ApplyEngineParameters();
        return true;
    }
    return false;
}
