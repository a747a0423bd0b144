#pragma once

#include "map/relaxed_atomic.h"

#include <cstdint>

enum class MapMode { None, Vector, Tile };

// The one viewport of the map area: which part of the world it shows, in
// tile mode (world pixels of a square pyramid) or vector mode (pixels per
// metre and an offset). Written by the user-interface thread only; a render
// run works on its own copy, except for the two values the render thread
// reads live (Dragging, and the level the vector engine reads by address).
struct TMapViewport {
    MapMode Mode = MapMode::None;
    int32_t ViewWidth = 0;
    int32_t ViewHeight = 0;

    // Tile mode
    int32_t Zoom = 3;
    int32_t DeltaXMouseGe = 512;
    int32_t DeltaYMouseGe = 512;
    int32_t TempNumberMapGe = 2;
    int32_t ActiveTileSource = 0;
    bool TileViewRestored = false;
    bool RecentreOnTileEntry = true;

    // Vector mode
    int32_t MapHandle = 0;
    double PixelNaMetr = 0.0;
    double DeltaxMouse = 0.0;
    double DeltayMouse = 0.0;
    RelaxedAtomic<int32_t> IzmenjaemiiMp = 0;
    int32_t MinLevel = 0;
    int32_t MaxLevel = 0;
    double MinLon = 0.0;
    double MinLat = 0.0;
    double MaxLon = 0.0;
    double MaxLat = 0.0;
    double ScaleFactor = 1.0;
    uint8_t Type3D = 0;
    bool VectorViewRestored = false;

    // Dragging
    RelaxedAtomic<bool> Dragging = false;
    int32_t LastMouseX = 0;
    int32_t LastMouseY = 0;
};

extern TMapViewport MapViewport;

constexpr int32_t MinZoom = 1;
constexpr int32_t MaxZoom = 20;

// Side of the square tile world at zoom z: 256 * 2^(z-1) pixels. Fails
// (writes nothing) outside 1..20.
bool WorldSize(int32_t zoom, int32_t &width, int32_t &height);

// Zoom 3 with the view centred on the middle of its world.
void CentreWorld();

// Tile mode with the tile engine; keeps a restored centre, otherwise puts the
// world's top-left corner one pixel inside the view's on the first entry.
void EnterTileMode();
void FitView();
void FitTileView();
// Zooms one step at a map-area point (inclusive bounds); delta >= 0 zooms in.
void ZoomAt(int32_t delta, double x, double y);
void ZoomTileAt(int32_t direction, double x, double y);

// Longitude/latitude to whole map-area pixels of the given view (rounded half
// away from zero) and back. False, with nothing written, without a map mode.
bool GeoToScreen(const TMapViewport &view, double lon, double lat, double &x, double &y);
bool GeoToScreen(double lon, double lat, double &x, double &y);
bool ScreenToGeo(double x, double y, double &lon, double &lat);

// Screen rectangle of the open vector map (after applying the parameters).
void VectorMapScreenRect(double &left, double &bottom, double &right, double &top);

// Drag and wheel handlers' work, in map-area coordinates.
void DragBy(int32_t dx, int32_t dy);
