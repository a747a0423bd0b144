/*
 * Holds the window's two pictures, their views, the quick tile lists, the running render and the
 * hit grid, with helpers that create, resize and free the pictures. Resizing builds a fresh
 * picture filled with the background colour and draws the old one at its top-left through
 * CopyPicture. HitGridMatches compares the view with the one the hit grid was built for, using
 * only the fields that matter in each mode.
 */
#include "map/render_state.h"

#include "render/hit_grid.h"

#include <QPainter>

QImage MapLayerBitmap;
QImage ScreenBitmap;
TMapViewport MapLayerView;
TMapViewport ScreenView;
TScreenContent ScreenContent;
TileRequestList QuickTileLists[2] = {};
PotokMap *ActiveRender = nullptr;
std::shared_ptr<const THitGrid> ScreenHitGrid;
TMapViewport HitGridView;

// Tile views must agree on zoom, offsets and tile source; vector views on map handle, scale,
// offsets and 3D type; a mode that is neither never matches.
bool HitGridMatches(const TMapViewport &view)
{
    const TMapViewport &grid = HitGridView;
    if (!ScreenHitGrid || view.Mode != grid.Mode || view.ViewWidth != grid.ViewWidth ||
        view.ViewHeight != grid.ViewHeight)
        return false;
    if (view.Mode == MapMode::Tile)
        return view.Zoom == grid.Zoom && view.DeltaXMouseGe == grid.DeltaXMouseGe &&
            view.DeltaYMouseGe == grid.DeltaYMouseGe && view.ActiveTileSource == grid.ActiveTileSource;
    return view.Mode == MapMode::Vector && view.MapHandle == grid.MapHandle && view.PixelNaMetr == grid.PixelNaMetr &&
        view.DeltaxMouse == grid.DeltaxMouse && view.DeltayMouse == grid.DeltayMouse && view.Type3D == grid.Type3D;
}

static QImage blankPicture(int width, int height)
{
    // qMax keeps a zero or negative size from giving a null image: 0×300 becomes 1×300.
    QImage image(qMax(width, 1), qMax(height, 1), MapBitmapFormat);
    image.fill(MapBackgroundColour);
    return image;
}

void CreateMapBitmaps(int width, int height)
{
    MapLayerBitmap = blankPicture(width, height);
    ScreenBitmap = blankPicture(width, height);
    MapLayerView = ScreenView = TMapViewport();
    ScreenContent = TScreenContent();
}

void ResizeMapBitmaps(int width, int height)
{
    for (QImage *picture : {&MapLayerBitmap, &ScreenBitmap}) {
        QImage resized = blankPicture(width, height);
        // With the old picture null and the sizes differing, the new picture stays blank
        // background.
        CopyPicture(*picture, resized);
        *picture = resized;
    }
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

void CopyPicture(const QImage &from, QImage &to)
{
    // An empty target takes the source whatever its size; equal sizes give a plain assignment that
    // shares the pixels.
    if (from.size() == to.size() || to.isNull()) {
        to = from;
        return;
    }
    if (from.isNull())
        return;
    to.fill(MapBackgroundColour);
    QPainter painter(&to);
    // Source mode replaces the target's pixels, alpha included, instead of blending them over the
    // fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, from);
}
