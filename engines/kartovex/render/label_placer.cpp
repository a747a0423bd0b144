/*
 * Places map labels so that none overlaps another or a reserved symbol. Each placement method
 * builds its candidate boxes and tests them with isFree against the picture bounds and every
 * rectangle in m_taken. Only then does it record the boxes and draw. Text along lines is laid
 * letter by letter on a PathWalker over the line, trying several start positions and rejecting
 * sharp turns and upside-down text; repeatsNearby keeps a name from recurring within 250 pixels.
 * drawLabel rasterises the letters and a band into private coverage masks with SpanRaster, then
 * blends a white halo and the letters straight into the shared raster's pixel target. shield alone
 * draws through the QPainter.
 */
#include "label_placer.h"

#include "glyph_cache.h"
#include "stroker.h"

#include <cstdint>
#include <vector>

#include <QFontMetricsF>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace kartovex {
namespace {

// Largest change of direction, in degrees, allowed between the sample points of neighbouring
// letters; it is converted to radians where it is compared.
constexpr double kMaxTurnDeg = 22.0; // between neighbouring letters
constexpr double kPi = 3.14159265358979323846;

// Arc-length view of a polyline: cumulative[i] is the distance from the first vertex to vertex i,
// so cumulative.back() is the whole length. It holds a reference to the polygon, which must
// outlive it, and at() needs at least two vertices.
struct PathWalker {
    const QPolygonF &line;
    std::vector<double> cumulative;

    explicit PathWalker(const QPolygonF &l)
        : line(l)
    {
        cumulative.reserve(static_cast<std::size_t>(l.size()));
        double total = 0.0;
        cumulative.push_back(0.0);
        for (qsizetype i = 1; i < l.size(); ++i) {
            total += std::hypot(l[i].x() - l[i - 1].x(), l[i].y() - l[i - 1].y());
            cumulative.push_back(total);
        }
    }
    double length() const { return cumulative.back(); }
    // Point and direction (radians) at arc length s.
    void at(double s, QPointF &point, double &angle) const
    {
        // Finds the first segment whose end lies at or beyond s, stopping at the last segment:
        // with cumulative {0, 10, 25} and s = 12 it picks the segment from vertex 1 to vertex 2,
        // with t = (12 - 10) / 15 ≈ 0.13.
        std::size_t i = 1;
        while (i + 1 < cumulative.size() && cumulative[i] < s)
            ++i;
        const QPointF a = line[static_cast<qsizetype>(i - 1)], b = line[static_cast<qsizetype>(i)];
        const double segment = cumulative[i] - cumulative[i - 1];
        // A zero-length segment (a repeated vertex) gives t = 0 instead of a division by zero.
        const double t = segment > 0 ? (s - cumulative[i - 1]) / segment : 0.0;
        point = a + (b - a) * t;
        // The angle is that of the whole segment, not smoothed across vertices, so a letter
        // sampled just past a bend takes the new direction at once.
        angle = std::atan2(b.y() - a.y(), b.x() - a.x());
    }
};

// Absolute difference of two angles folded into [0, π]: 3.0 and -3.0 differ by 6.0, which folds to
// |6.0 - 2π| ≈ 0.28.
double angleDifference(double a, double b)
{
    double d = std::fabs(a - b);
    while (d > kPi)
        d = std::fabs(d - 2 * kPi);
    return d;
}

} // namespace

bool LabelPlacer::isFree(const QRectF &box) const
{
    // A box reaching outside the picture is refused outright, not clipped, so labels never run off
    // the edge.
    if (!m_bounds.contains(box))
        return false;
    // Every rectangle taken so far is checked, reserved symbols included, so the cost grows with
    // the number of labels placed.
    for (const QRectF &r : m_taken)
        if (r.intersects(box))
            return false;
    return true;
}

bool LabelPlacer::repeatsNearby(const QString &text, const QPointF &at) const
{
    // Labels with the same name whose middles are closer than this many pixels count as a repeat;
    // labels with different names are never compared.
    constexpr double kMinDistance = 250.0;
    const auto it = m_placedNames.constFind(text);
    if (it == m_placedNames.constEnd())
        return false;
    for (const QPointF &p : *it)
        if (std::hypot(p.x() - at.x(), p.y() - at.y()) < kMinDistance)
            return true;
    return false;
}

void LabelPlacer::drawLabel(const QPainterPath &letters, std::span<const PointF> band, double bandWidth,
                            const QColor &colour)
{
    // The letters are rasterised once into a coverage mask around the label;
    // the halo is that mask widened by a pixel and a half, joined with the
    // band, so it costs the label's pixels, not its outline's vertices.
    const PixelTarget &target = m_raster.target();
    // The working area covers the letters and every band point, widened by the band width plus 3
    // pixels so the widened halo and the stroked band are not cut off; it is then clamped to the
    // target.
    QRectF area = letters.boundingRect();
    for (const PointF &p : band)
        area |= QRectF(p.x, p.y, 0, 0);
    area.adjust(-bandWidth - 3, -bandWidth - 3, bandWidth + 3, bandWidth + 3);
    const int x0 = std::max(0, static_cast<int>(std::floor(area.left())));
    const int y0 = std::max(0, static_cast<int>(std::floor(area.top())));
    const int x1 = std::min(target.width, static_cast<int>(std::ceil(area.right())));
    const int y1 = std::min(target.height, static_cast<int>(std::ceil(area.bottom())));
    // No part of the label lies on the target.
    if (x1 <= x0 || y1 <= y0)
        return;
    const int w = x1 - x0, h = y1 - y0;
    // Two private masks the size of the area, one for the letters and one for the band; each is
    // filled with opaque white, so the top byte of a word is that pixel's coverage, from 0 to 255.
    std::vector<std::uint32_t> glyphMask(static_cast<std::size_t>(w) * h, 0), bandMask(glyphMask.size(), 0);
    SpanRaster glyphs(PixelTarget{glyphMask.data(), w, h, w});
    std::vector<PointF> ring;
    for (const QPolygonF &polygon : letters.toSubpathPolygons()) {
        ring.clear();
        for (const QPointF &p : polygon)
            ring.push_back(PointF{p.x() - x0, p.y() - y0});
        glyphs.addRing(ring);
    }
    glyphs.fill(0xffffffffu, FillRule::NonZero);
    SpanRaster bandRaster(PixelTarget{bandMask.data(), w, h, w});
    ring.clear();
    for (const PointF &p : band)
        ring.push_back(PointF{p.x - x0, p.y - y0});
    addStroke(bandRaster, ring, bandWidth);
    bandRaster.fill(0xffffffffu, FillRule::NonZero);

    // Letter coverage at a mask pixel; anything outside the mask reads as 0, so the neighbourhood
    // lookups below need no bounds checks.
    auto coverage = [&](int x, int y) -> int {
        return x < 0 || y < 0 || x >= w || y >= h
            ? 0
            : static_cast<int>(glyphMask[static_cast<std::size_t>(y) * w + x] >> 24);
    };
    constexpr int kHaloAlpha = 220;
    const std::uint32_t text = colour.rgba();
    for (int y = 0; y < h; ++y) {
        // Mask row y maps to target row y0 + y, stepping by the target's own stride.
        std::uint32_t *line = target.bits + static_cast<std::ptrdiff_t>(y0 + y) * target.wordsPerLine + x0;
        for (int x = 0; x < w; ++x) {
            int halo = static_cast<int>(bandMask[static_cast<std::size_t>(y) * w + x] >> 24);
            // The halo is the highest of three values: the band's coverage, the letters' coverage
            // anywhere in the 3 by 3 neighbourhood, and half the letters' coverage two pixels away
            // along either axis, which softens its outer edge.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    halo = std::max(halo, coverage(x + dx, y + dy));
            halo = std::max(
                {halo, coverage(x - 2, y) / 2, coverage(x + 2, y) / 2, coverage(x, y - 2) / 2, coverage(x, y + 2) / 2});
            // Halo alpha is coverage scaled to at most 220 of 255, plus one when the result is
            // non-zero: coverage 128 gives 28160 / 255 = 110, plus 1 = 111, and coverage 255 gives
            // 221. The white halo is blended first, and the letters are blended over it on the
            // same pixel.
            if (halo > 0)
                line[x] = blendOver(line[x],
                                    premultiply(0xffffffffu, halo * kHaloAlpha / 255 + (halo * kHaloAlpha / 255 > 0)));
            const int letter = coverage(x, y);
            if (letter > 0)
                line[x] = blendOver(line[x], premultiply(text, letter + (letter > 127)));
        }
    }
}

bool LabelPlacer::alongLine(const QPolygonF &input, const QString &text, const QFont &font, const QColor &colour)
{
    // PathWalker needs a line of two vertices, and empty text has nothing to place.
    if (input.size() < 2 || text.isEmpty())
        return false;
    // Read left to right: run the line the way its ends point.
    QPolygonF line = input;
    // Reversing when the first vertex lies right of the last makes the text run rightward overall;
    // together with the angle limit below, this keeps it upright.
    if (line.front().x() > line.back().x())
        std::reverse(line.begin(), line.end());
    const PathWalker walker(line);
    GlyphCache &glyphs = GlyphCache::instance();
    const QFontMetricsF metrics(font);
    const double width = glyphs.width(font, text);
    const double padding = 6.0;
    // The line must hold the text plus 6 pixels of padding at each end before any position is
    // tried.
    if (walker.length() < width + 2 * padding)
        return false;
    const QStringList letters = lettersOf(text);
    // Shifting a glyph down by half of ascent minus descent puts the middle of its
    // ascent-to-descent span on the line.
    const double baseline = (metrics.ascent() - metrics.descent()) / 2.0;
    // Fractions of the slack (line length minus text width) at which the text starts, tried in
    // this order: with a 200-pixel line and 100-pixel text, 0.5 starts it at 50 and 0.15 at 15.
    const double candidates[] = {0.5, 0.3, 0.7, 0.15, 0.85};
    for (double where : candidates) {
        const double start = (walker.length() - width) * where;
        // Starts closer than 3 pixels to either end of the line are skipped.
        if (start < padding / 2 || start + width > walker.length() - padding / 2)
            continue;
        QPainterPath path;
        std::vector<QRectF> boxes;
        std::vector<PointF> band;
        double s = start;
        double previousAngle = 0.0;
        bool ok = true;
        for (qsizetype k = 0; k < letters.size() && ok; ++k) {
            const GlyphCache::Glyph glyph = glyphs.glyph(font, letters[k]);
            const double advance = glyph.advance;
            QPointF point;
            double angle;
            // Each letter is sampled at the middle of its advance, so its position and rotation
            // come from the line under its centre.
            walker.at(s + advance / 2, point, angle);
            // A turn of more than kMaxTurnDeg from the previous letter rejects the whole position;
            // the first letter has nothing to compare with.
            if (k > 0 && angleDifference(angle, previousAngle) > kMaxTurnDeg * kPi / 180.0)
                ok = false;
            // 0.55π is about 99 degrees; a segment pointing further than that from rightward would
            // turn the letter upside down.
            if (std::fabs(angle) > kPi * 0.55) // would be upside down
                ok = false;
            previousAngle = angle;
            QTransform t;
            t.translate(point.x(), point.y());
            t.rotateRadians(angle);
            // In glyph coordinates, this centres the advance on the sample point and drops the
            // baseline so that the letter sits across the line.
            t.translate(-advance / 2, baseline);
            path.addPath(t.map(glyph.path));
            band.push_back(PointF{point.x(), point.y()});
            // Each letter reserves a square of the font's height centred on its sample point; the
            // square is coarser than the glyph but does not depend on the glyph's rotation.
            boxes.push_back(QRectF(point.x() - metrics.height() / 2, point.y() - metrics.height() / 2, metrics.height(),
                                   metrics.height()));
            s += advance;
        }
        if (!ok)
            continue;
        bool free = true;
        for (const QRectF &b : boxes)
            free = free && isFree(b);
        if (!free)
            continue;
        // The box centre of the middle letter stands for the whole label in the repeat check.
        const QPointF middle = boxes[boxes.size() / 2].center();
        // A repeat nearby returns false without trying the remaining positions.
        if (repeatsNearby(text, middle))
            return false;
        // The name and boxes are recorded before drawing, so later placements avoid this label.
        m_placedNames[text].push_back(middle);
        m_taken.insert(m_taken.end(), boxes.begin(), boxes.end());
        // The band runs through the letters' sample points and is 0.6 of the x-height wide.
        drawLabel(path, band, metrics.xHeight() * 0.6, colour);
        return true;
    }
    return false;
}

bool LabelPlacer::centred(const QPointF &centre, const QString &text, const QFont &font, const QColor &colour)
{
    const QFontMetricsF metrics(font);
    const double width = GlyphCache::instance().width(font, text);
    // The box is the text's width and the font's height, with 2 pixels of room at each side and 1
    // above and below.
    const QRectF box(centre.x() - width / 2 - 2, centre.y() - metrics.height() / 2 - 1, width + 4,
                     metrics.height() + 2);
    if (!isFree(box))
        return false;
    m_taken.push_back(box);
    // The baseline is chosen so that the ascent-to-descent span is centred on centre.y(); the band
    // runs half an x-height above it, through the middle of the lower-case letters.
    const double baseline = centre.y() + (metrics.ascent() - metrics.descent()) / 2;
    const double middle = baseline - metrics.xHeight() / 2;
    const PointF band[2] = {{centre.x() - width / 2, middle}, {centre.x() + width / 2, middle}};
    drawLabel(GlyphCache::instance().text(font, text, QPointF(centre.x() - width / 2, baseline)), band,
              metrics.xHeight() * 0.6, colour);
    return true;
}

bool LabelPlacer::besideSymbol(const QPointF &anchor, double radius, const QString &text, const QFont &font,
                               const QColor &colour)
{
    const QFontMetricsF metrics(font);
    const double width = GlyphCache::instance().width(font, text);
    const double h = metrics.height();
    // The right of the symbol is tried first, 3 pixels past its radius; then the left, where the
    // text ends 3 pixels before the radius.
    const double xs[] = {anchor.x() + radius + 3, anchor.x() - radius - 3 - width};
    for (double x : xs) {
        // The box is centred vertically on the anchor, with 1 pixel of room at each side.
        const QRectF box(x - 1, anchor.y() - h / 2, width + 2, h);
        if (!isFree(box))
            continue;
        m_taken.push_back(box);
        const double baseline = anchor.y() + (metrics.ascent() - metrics.descent()) / 2;
        const double middle = baseline - metrics.xHeight() / 2;
        const PointF band[2] = {{x, middle}, {x + width, middle}};
        drawLabel(GlyphCache::instance().text(font, text, QPointF(x, baseline)), band, metrics.xHeight() * 0.6, colour);
        return true;
    }
    return false;
}

bool LabelPlacer::shield(const QPointF &centre, const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    // The width comes from Qt's own metrics, not GlyphCache, plus 4 pixels at each side, because
    // this method draws the text with QPainter.
    const double width = metrics.horizontalAdvance(text) + 8;
    const double h = metrics.height() + 2;
    const QRectF box(centre.x() - width / 2, centre.y() - h / 2, width, h);
    // The free check and the reservation both use the box grown by 4 pixels, which keeps other
    // labels that far from the shield's frame.
    if (!isFree(box.adjusted(-4, -4, 4, 4)))
        return false;
    m_taken.push_back(box.adjusted(-4, -4, 4, 4));
    // Drawn directly with QPainter as a framed rounded box with centred text, without the halo
    // that drawLabel gives the other labels.
    m_painter.setPen(QPen(QColor(0x20, 0x40, 0x90), 1.2));
    m_painter.setBrush(QColor(0xf8, 0xf8, 0xff));
    m_painter.drawRoundedRect(box, 3, 3);
    m_painter.setFont(font);
    m_painter.setPen(QColor(0x20, 0x40, 0x90));
    m_painter.drawText(box, Qt::AlignCenter, text);
    return true;
}

} // namespace kartovex
