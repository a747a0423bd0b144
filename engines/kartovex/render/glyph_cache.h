// Outlines and advances of single letters per font, shared by all draws.
// Labels are built from these outlines: shaping and hinting each label with
// QPainterPath::addText cost most of a full-map draw.
#pragma once

#include <QFont>
#include <QHash>
#include <QPainterPath>
#include <QString>

#include <mutex>

namespace kartovex {

class GlyphCache {
public:
    struct Glyph {
        QPainterPath path; // baseline origin at (0, 0)
        double advance = 0.0;
    };

    static GlyphCache &instance();

    Glyph glyph(const QFont &font, const QString &letter);
    // Outline of a whole text starting at `origin` (baseline), and its width.
    QPainterPath text(const QFont &font, const QString &text, const QPointF &origin, double *width = nullptr);
    double width(const QFont &font, const QString &text);

private:
    std::mutex m_mutex;
    QHash<QString, Glyph> m_glyphs;
};

// Splits a text into letters, keeping surrogate pairs together.
QStringList lettersOf(const QString &text);

} // namespace kartovex
