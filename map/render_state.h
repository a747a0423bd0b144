#pragma once

#include "engine_abi.h"

#include <QImage>

class PotokMap;

// Pictures and lists shared by the render thread and the window. They live
// from the window's show to its close.
extern QImage MapLayerBitmap; // the bare background
extern QImage ScreenBitmap;   // background with tracks and markers: what the map area shows
extern TileRequestList QuickTileLists[2];
extern PotokMap *ActiveRender; // the running render, or none

constexpr QImage::Format MapBitmapFormat = QImage::Format_ARGB32_Premultiplied;

// Both bitmaps at the given size; the background starts white.
void CreateMapBitmaps(int width, int height);
void FreeMapBitmaps();
void CreateQuickTileLists();
void FreeQuickTileLists();
