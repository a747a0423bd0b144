#include "map/moved_picture.h"

#include "map/render_state.h"

#include <QPainter>

#include <cmath>

std::optional<TPictureShift> PictureShift(const TMapViewport &from, const TMapViewport &to)
{
    if (from.Mode != to.Mode)
        return std::nullopt;
    if (to.Mode == MapMode::Tile) {
        if (from.ActiveTileSource != to.ActiveTileSource)
            return std::nullopt;
        // World pixel w = s + centre - half view; one zoom level doubles it.
        const double scale = std::ldexp(1.0, to.Zoom - from.Zoom);
        const double fromOriginX = from.DeltaXMouseGe - from.ViewWidth / 2;
        const double fromOriginY = from.DeltaYMouseGe - from.ViewHeight / 2;
        const double toOriginX = to.DeltaXMouseGe - to.ViewWidth / 2;
        const double toOriginY = to.DeltaYMouseGe - to.ViewHeight / 2;
        return TPictureShift{scale, scale * fromOriginX - toOriginX, scale * fromOriginY - toOriginY};
    }
    if (to.Mode == MapMode::Vector) {
        // The engine's pixel is pixels-per-metre times a view coordinate that
        // depends on the map and view type only; the offset is added.
        if (from.MapHandle != to.MapHandle || from.Type3D != to.Type3D || !(from.PixelNaMetr > 0) ||
            !(to.PixelNaMetr > 0))
            return std::nullopt;
        const double scale = to.PixelNaMetr / from.PixelNaMetr;
        return TPictureShift{scale, to.DeltaxMouse - scale * from.DeltaxMouse,
                             to.DeltayMouse - scale * from.DeltayMouse};
    }
    return std::nullopt;
}

void DrawMovedPicture(QPainter &painter, const QImage &picture, const TMapViewport &pictureView,
                      const TMapViewport &currentView, int width, int height, const QImage *underlay,
                      const TMapViewport *underlayView)
{
    const std::optional<TPictureShift> shift = PictureShift(pictureView, currentView);
    const bool inPlace = !shift || (shift->scale == 1.0 && shift->dx == 0.0 && shift->dy == 0.0);
    if (inPlace && picture.width() >= width && picture.height() >= height) {
        painter.drawImage(0, 0, picture);
        return;
    }
    painter.fillRect(0, 0, width, height, QColor::fromRgb(MapBackgroundColour));
    // A fresher background (tiles drawn at once for the current view) under
    // the moved picture; only one whose shift is known.
    if (underlay && underlayView && !underlay->isNull() && &*underlay != &picture) {
        const std::optional<TPictureShift> under = PictureShift(*underlayView, currentView);
        if (under && !(shift && under->scale == shift->scale && under->dx == shift->dx && under->dy == shift->dy))
            painter.drawImage(
                QRectF(under->dx, under->dy, underlay->width() * under->scale, underlay->height() * under->scale),
                *underlay);
    }
    if (inPlace) {
        painter.drawImage(0, 0, picture);
        return;
    }
    const QRectF target(shift->dx, shift->dy, picture.width() * shift->scale, picture.height() * shift->scale);
    painter.drawImage(target, picture);
}
