#pragma once

#include "map/map_viewport.h"

#include <QImage>
#include <optional>

class QPainter;

// Where a picture drawn for one view lies in another view of the same map:
// screen = scale * picture + (dx, dy). None when the two views do not share a
// coordinate model (another mode, map, source or view type).
struct TPictureShift {
    double scale = 1.0;
    double dx = 0.0;
    double dy = 0.0;
};
std::optional<TPictureShift> PictureShift(const TMapViewport &pictureView, const TMapViewport &currentView);

// Paints the picture where it lies in the current view, the uncovered rest in
// the background colour; a picture of no known shift is painted as it is.
// An underlay, when given, is painted the same way first, so that it rather
// than the background shows where the picture does not reach.
void DrawMovedPicture(QPainter &painter, const QImage &picture, const TMapViewport &pictureView,
                      const TMapViewport &currentView, int width, int height, const QImage *underlay = nullptr,
                      const TMapViewport *underlayView = nullptr);
