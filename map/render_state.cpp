#include "render_state.h"

#include <QColor>

QImage MapLayerBitmap;
QImage ScreenBitmap;
TileRequestList QuickTileLists[2] = {};
PotokMap *ActiveRender = nullptr;

void CreateMapBitmaps(int width, int height)
{
    MapLayerBitmap = QImage(qMax(width, 1), qMax(height, 1), MapBitmapFormat);
    MapLayerBitmap.fill(Qt::white);
    ScreenBitmap = QImage(qMax(width, 1), qMax(height, 1), MapBitmapFormat);
    ScreenBitmap.fill(Qt::white);
}

void FreeMapBitmaps()
{
    MapLayerBitmap = QImage();
    ScreenBitmap = QImage();
}

void CreateQuickTileLists()
{
    FreeQuickTileLists();
}

void FreeQuickTileLists()
{
    for (TileRequestList &list : QuickTileLists)
        tileRequestListClear(&list);
}
