/*
 * Draws one event list's glyphs at the events the callback projects onto the view.
 * THitGrid::addMarkers uses the same edge test and the same 8-pixel offset.
 */
#include "render/marker_overlay.h"

#include <QPainter>

void DrawMarkerList(QPainter &painter, const QList<TPointDouble> &list, const std::atomic<int32_t> &stop,
                    const QImage &glyph, int32_t viewWidth, int32_t viewHeight, const GeoToPixel &toPixel)
{
    const qsizetype count = list.size();
    // Stop is checked before each event, so a stopped render leaves the rest of the list undrawn.
    for (qsizetype i = 0; i < count && stop.load(std::memory_order_relaxed) == 0; ++i) {
        double px = 0;
        double py = 0;
        if (!toPixel(list.at(i).x, list.at(i).y, px, py))
            continue;
        if (px < 0 || px > viewWidth || py < 0 || py > viewHeight)
            continue;
        painter.drawImage(static_cast<int>(px - 8), static_cast<int>(py - 8), glyph);
    }
}
