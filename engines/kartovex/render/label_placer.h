// Places map labels without overlaps: names along lines where a straight
// enough stretch is long enough, area and point names centred or beside
// their symbol. Each label has one halo: the letters' outlines widened and a
// band along the text, so word spaces do not let the road under it show.
#pragma once

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <span>
#include <vector>

#include "span_raster.h"

namespace kartovex {

class LabelPlacer {
public:
    LabelPlacer(QPainter &painter, SpanRaster &raster, const QRectF &bounds)
        : m_painter(painter)
        , m_raster(raster)
        , m_bounds(bounds)
    {
    }

    // Text along the polyline; false when it fits nowhere.
    bool alongLine(const QPolygonF &line, const QString &text, const QFont &font, const QColor &colour);
    // Text centred on `centre`.
    bool centred(const QPointF &centre, const QString &text, const QFont &font, const QColor &colour);
    // Text to the right of a symbol at `anchor` (or left, if the right is taken).
    bool besideSymbol(const QPointF &anchor, double symbolRadius, const QString &text, const QFont &font,
                      const QColor &colour);
    // A road number in a small box at `centre`.
    bool shield(const QPointF &centre, const QString &text, const QFont &font);
    // Reserves space (a drawn symbol) so labels avoid it.
    void reserve(const QRectF &box) { m_taken.push_back(box); }

private:
    bool isFree(const QRectF &box) const;
    // A street cut into many pieces should not repeat its name every block.
    bool repeatsNearby(const QString &text, const QPointF &at) const;
    // The halo (outlines widened plus the band through the middle of the
    // letters) as one shape, then the letters.
    void drawLabel(const QPainterPath &letters, std::span<const PointF> band, double bandWidth, const QColor &colour);

    QPainter &m_painter;
    SpanRaster &m_raster;
    QRectF m_bounds;
    std::vector<QRectF> m_taken;
    QHash<QString, std::vector<QPointF>> m_placedNames;
};

} // namespace kartovex
