#pragma once

#include "engines/engine_abi.h"
#include "map/map_viewport.h"
#include "tracks/track_data.h"

#include <QImage>

#include <array>
#include <memory>

class PotokMap;
class THitGrid;

// Pictures and lists shared by the render thread's steps and the window. They
// live from the window's show to its close and are touched on the window's
// thread only (the render thread reaches them through blocking queued calls).
extern QImage MapLayerBitmap; // the bare background
extern QImage ScreenBitmap; // background with tracks and markers: what the map area shows
extern TMapViewport MapLayerView; // the view each of the two pictures was drawn for
extern TMapViewport ScreenView;
extern TileRequestList QuickTileLists[2];

// What the screen picture holds beyond the map: the tracks and markers it was
// drawn with, whether they are all there, and whether it was pieced together
// from strips (a drag step), so that a full render should follow the drag.
struct TScreenContent {
    bool Whole = false;
    bool Approximate = false;
    TTrackList Tracks;
    bool ShowMarkers = false;
    std::array<bool, 16> MarkerFlags{};
};
extern TScreenContent ScreenContent;
extern PotokMap *ActiveRender; // the running render, or none

// What lies under the pointer on the last finished picture, and the view it
// was built for; none until a render with tracks ends.
extern std::shared_ptr<const THitGrid> ScreenHitGrid;
extern TMapViewport HitGridView;
// Whether the view still shows what the hit grid was built for.
bool HitGridMatches(const TMapViewport &view);

// Premultiplied: what both engines draw into, and what QPainter blends fastest.
constexpr QImage::Format MapBitmapFormat = QImage::Format_ARGB32_Premultiplied;
constexpr QRgb MapBackgroundColour = 0xFFFFFFFF;

// Both bitmaps at the given size; the background starts white.
void CreateMapBitmaps(int width, int height);
// Both bitmaps at a new size, keeping what they showed at the top-left.
void ResizeMapBitmaps(int width, int height);
void FreeMapBitmaps();
void CreateQuickTileLists();
void FreeQuickTileLists();

// A plain copy of a picture onto another at (0, 0): shares the pixels when
// the sizes agree, otherwise draws what fits over the background colour.
void CopyPicture(const QImage &from, QImage &to);
