/*
 * Holds the single map viewport and moves it. In tile mode it keeps a centre in world pixels of
 * the zoom's square world; in vector mode it keeps pixel offsets that the engine takes through
 * ApplyEngineParameters. Zooming, dragging and entering tile mode each change MapViewport, clamp
 * it through FitView, and ask for a redraw. GeoToScreen and ScreenToGeo convert in both
 * directions, using the origin of centre minus half the view in tile mode and the engine's
 * projection plus offset in vector mode.
 */
#include "map/map_viewport.h"

#include "map/engine_binding.h"
#include "map/render_control.h"
#include "map/track_fit.h"
#include "map/vector_map_view.h"
#include "render/track_projection.h"

#include <cmath>

TMapViewport MapViewport;

bool WorldSize(int32_t zoom, int32_t &width, int32_t &height)
{
    if (zoom < MinZoom || zoom > MaxZoom)
        return false;
    // Gives 256 * 2^(zoom-1): zoom 3 gives 1024, and zoom 20 gives 134217728, which still fits
    // int32_t.
    const auto size = static_cast<int32_t>(256.0 * std::pow(2.0, zoom - 1));
    width = size;
    height = size;
    return true;
}

void CentreWorld()
{
    MapViewport.TileViewRestored = false;
    MapViewport.Zoom = 3;
    int32_t width = 0;
    int32_t height = 0;
    // Zoom 3 is in range, so WorldSize succeeds and the centre becomes 512, 512.
    WorldSize(3, width, height);
    MapViewport.DeltaXMouseGe = width / 2;
    MapViewport.DeltaYMouseGe = height / 2;
}

void EnterTileMode()
{
    TMapViewport &v = MapViewport;
    if (!MapEngines.Tilnova.Loaded)
        return;
    v.Mode = MapMode::Tile;
    // A restored tile view overrides first-entry recentring and cancels it for later entries too.
    if (v.TileViewRestored)
        v.RecentreOnTileEntry = false;
    if (v.RecentreOnTileEntry) {
        // A centre at half the view puts the world origin at the view's corner. FitView then
        // clamps it to half + 1: width 800 in a 1024 world turns 400 into 401, so the origin is 1.
        v.DeltaXMouseGe = v.ViewWidth / 2;
        v.DeltaYMouseGe = v.ViewHeight / 2;
        FitView();
        v.RecentreOnTileEntry = false;
    } else {
        FitView();
    }
    // Built tracks that the tile view would not show at all are brought in.
    if (!TrackList.isEmpty()) {
        const TGeoSample tracks = TrackListSample(TrackList);
        if (tracks.Bounds.Valid && !BoundsOnView(tracks))
            FitViewToBounds(tracks);
    }
    RequestMapRedraw(false);
}

void FitView()
{
    switch (MapViewport.Mode) {
    case MapMode::Vector:
        FitVectorView();
        break;
    case MapMode::Tile:
        FitTileView();
        break;
    case MapMode::None:
        break;
    }
}

// Keeps the view inside the world on one axis. A smaller view has its centre clamped to half+1 ..
// world-half-1, so view 800 in world 1024 allows 401..623. A view at least as large as the world
// is centred on the world's middle.
static void fitAxis(int32_t &centre, int32_t viewSize, int32_t worldSize)
{
    if (viewSize < worldSize) {
        const int32_t half = viewSize / 2;
        if (centre < half + 1)
            centre = half + 1;
        if (worldSize - half - 1 < centre)
            centre = worldSize - half - 1;
    } else {
        centre = worldSize / 2;
    }
}

void FitTileView()
{
    TMapViewport &v = MapViewport;
    int32_t width = 0;
    int32_t height = 0;
    if (!WorldSize(v.Zoom, width, height))
        return;
    fitAxis(v.DeltaXMouseGe, v.ViewWidth, width);
    fitAxis(v.DeltaYMouseGe, v.ViewHeight, height);
}

void ZoomAt(int32_t delta, double x, double y)
{
    const TMapViewport &v = MapViewport;
    // Points outside the map area, with inclusive bounds, are ignored. Only the sign of delta
    // matters: one step per call.
    if (x < 0 || x > v.ViewWidth || y < 0 || y > v.ViewHeight)
        return;
    const int32_t direction = delta >= 0 ? 1 : -1;
    if (v.Mode == MapMode::Vector)
        ZoomVectorAt(direction, x, y);
    else if (v.Mode == MapMode::Tile)
        ZoomTileAt(direction, x, y);
}

void ZoomTileAt(int32_t direction, double x, double y)
{
    TMapViewport &v = MapViewport;
    const int32_t hw = v.ViewWidth / 2;
    const int32_t hh = v.ViewHeight / 2;
    int32_t oldSize = 0;
    int32_t unused = 0;
    // The old size is read before the zoom changes. At a zoom limit the ratio is 1 and the centre
    // stays put, but a fit and redraw still follow.
    if (!WorldSize(v.Zoom, oldSize, unused))
        return;
    if (direction > 0 && v.Zoom < MaxZoom)
        ++v.Zoom;
    else if (direction < 0 && v.Zoom > MinZoom)
        --v.Zoom;
    int32_t newSize = 0;
    WorldSize(v.Zoom, newSize, unused);
    const double r = static_cast<double>(newSize) / oldSize;
    v.DeltaXMouseGe = static_cast<int32_t>(v.DeltaXMouseGe * r);
    v.DeltaYMouseGe = static_cast<int32_t>(v.DeltaYMouseGe * r);
    // Keeps the world point under (x, y) in place. With centre 512, half width 400, x 600 and r =
    // 2, the centre becomes 1024 + 200 = 1224; world 712 becomes 1424 and still shows at 1424 -
    // 824 = 600. The casts truncate toward zero.
    v.DeltaXMouseGe = static_cast<int32_t>(v.DeltaXMouseGe - (r - 1) * (hw - x));
    v.DeltaYMouseGe = static_cast<int32_t>(v.DeltaYMouseGe - (r - 1) * (hh - y));
    FitView();
    RequestMapRedraw(false);
}

bool GeoToScreen(const TMapViewport &view, double lon, double lat, double &x, double &y)
{
    double px = 0.0;
    double py = 0.0;
    if (view.Mode == MapMode::Vector && MapEngines.Kartovex.Loaded) {
        MapEngines.Kartovex.PrintPointMap(view.MapHandle, view.PixelNaMetr, lon, lat, &px, &py);
        px += view.DeltaxMouse;
        py += view.DeltayMouse;
    } else if (view.Mode == MapMode::Tile && MapEngines.Tilnova.Loaded) {
        // The tile engine takes latitude first; subtracting the view's top-left world pixel gives
        // the map-area pixel.
        MapEngines.Tilnova.CoordsTransform(lat, lon, view.ActiveTileSource, &px, &py);
        px -= view.DeltaXMouseGe - view.ViewWidth / 2;
        py -= view.DeltaYMouseGe - view.ViewHeight / 2;
    } else {
        return false;
    }
    x = RoundHalfAway(px);
    y = RoundHalfAway(py);
    return true;
}

bool GeoToScreen(double lon, double lat, double &x, double &y)
{
    return GeoToScreen(MapViewport, lon, lat, x, y);
}

bool ScreenToGeo(double x, double y, double &lon, double &lat)
{
    const TMapViewport &v = MapViewport;
    if (v.Mode == MapMode::Vector && MapEngines.Kartovex.Loaded) {
        // A render may have applied its own (older) view meanwhile.
        ApplyEngineParameters();
        MapEngines.Kartovex.InversePointDll(v.MapHandle, &lon, &lat, x, y);
        return true;
    }
    if (v.Mode == MapMode::Tile && MapEngines.Tilnova.Loaded) {
        // Inverts the tile branch of GeoToScreen, rounding to a whole world pixel before asking
        // the engine, which writes latitude first.
        const double wx = RoundHalfAway(v.DeltaXMouseGe - v.ViewWidth / 2 + x);
        const double wy = RoundHalfAway(v.DeltaYMouseGe - v.ViewHeight / 2 + y);
        MapEngines.Tilnova.CoordsTransformInv(wx, wy, v.ActiveTileSource, &lat, &lon);
        return true;
    }
    return false;
}

void VectorMapScreenRect(double &left, double &bottom, double &right, double &top)
{
    const TMapViewport &v = MapViewport;
    // Applies the parameters first, so the projection uses the offsets now in MapViewport,
    // including a tentative drag. The minimum corner gives left and bottom.
    ApplyEngineParameters();
    GeoToScreen(v.MinLon, v.MinLat, left, bottom);
    GeoToScreen(v.MaxLon, v.MaxLat, right, top);
}

void DragBy(int32_t dx, int32_t dy)
{
    TMapViewport &v = MapViewport;
    const double oldX = v.Mode == MapMode::Vector ? v.DeltaxMouse : v.DeltaXMouseGe;
    const double oldY = v.Mode == MapMode::Vector ? v.DeltayMouse : v.DeltaYMouseGe;
    if (v.Mode == MapMode::Vector) {
        v.DeltaxMouse += dx;
        v.DeltayMouse += dy;
        double left = 0, bottom = 0, right = 0, top = 0;
        VectorMapScreenRect(left, bottom, right, top);
        // A move that would bring the map's left or right edge inside the view is undone on that
        // axis alone; top and bottom work the same way.
        if (left > 0 || right < v.ViewWidth)
            v.DeltaxMouse -= dx;
        if (top > 0 || bottom < v.ViewHeight)
            v.DeltayMouse -= dy;
        ApplyEngineParameters(); // the engine holds the offsets in force
    } else if (v.Mode == MapMode::Tile) {
        // The tile centre moves against the drag, so dragging the picture right shows what lies to
        // its left.
        v.DeltaXMouseGe -= dx;
        v.DeltaYMouseGe -= dy;
        int32_t size = 0;
        int32_t unused = 0;
        if (WorldSize(v.Zoom, size, unused)) {
            const int32_t hw = v.ViewWidth / 2;
            const int32_t hh = v.ViewHeight / 2;
            // The move is undone when the centre comes within half the view of the world's edge:
            // half width 400, centre 405 and dx 10 give 395, which is put back to 405. A view
            // wider than the world never pans.
            if (v.DeltaXMouseGe <= hw || v.DeltaXMouseGe + hw >= size)
                v.DeltaXMouseGe += dx;
            if (v.DeltaYMouseGe <= hh || v.DeltaYMouseGe + hh >= size)
                v.DeltaYMouseGe += dy;
        }
    }
    // A drag the map's edges refuse moves nothing, so nothing is redrawn.
    const double newX = v.Mode == MapMode::Vector ? v.DeltaxMouse : v.DeltaXMouseGe;
    const double newY = v.Mode == MapMode::Vector ? v.DeltayMouse : v.DeltaYMouseGe;
    // Mode None always redraws, since neither offset applies to it.
    if (newX != oldX || newY != oldY || v.Mode == MapMode::None)
        RequestMapRedraw(false);
}
