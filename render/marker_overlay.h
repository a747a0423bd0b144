#pragma once

#include "tracks/track_data.h"

#include <QImage>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

class QPainter;

// The event lists in the order they are drawn, each with the picture drawn
// at its events (the tank lists are never filled).
inline constexpr std::array<int, EventListCount> MarkerGlyphOfList = {1, 2, 3,  12, 4,  5,  6,  7,
                                                                      8, 9, 10, 11, 13, 13, 13, 13};

using GeoToPixel = std::function<bool(double lon, double lat, double &x, double &y)>;

// Draws glyph at every event of list that lies on the view (edges included),
// its top-left corner 8 pixels up and left of the event.
void DrawMarkerList(QPainter &painter, const QList<TPointDouble> &list, const std::atomic<int32_t> &stop,
                    const QImage &glyph, int32_t viewWidth, int32_t viewHeight, const GeoToPixel &toPixel);
