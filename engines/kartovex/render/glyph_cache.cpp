/*
 * Caches each letter's outline and advance per font in one process-wide table, so texts are
 * assembled from translated letter outlines. The mutex guards only lookup and insert; the outline
 * is built outside it, so two threads may both build one letter, and the later insert replaces the
 * earlier.
 */
#include "glyph_cache.h"

#include <QFontMetricsF>

namespace kartovex {
namespace {
constexpr qsizetype kMaxGlyphs = 8192; // a few alphabets in a few fonts
}

GlyphCache &GlyphCache::instance()
{
    static GlyphCache cache;
    return cache;
}

GlyphCache::Glyph GlyphCache::glyph(const QFont &font, const QString &letter)
{
    // The 0x1f character separates the font key from the letter inside the hash key.
    const QString key = font.key() + QChar(0x1f) + letter;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_glyphs.constFind(key);
        if (it != m_glyphs.constEnd())
            return *it;
    }
    Glyph g;
    g.path.addText(0, 0, font, letter);
    g.advance = QFontMetricsF(font).horizontalAdvance(letter);
    std::lock_guard lock(m_mutex);
    // When full, the whole table is cleared rather than evicting single entries.
    if (m_glyphs.size() >= kMaxGlyphs)
        m_glyphs.clear();
    m_glyphs.insert(key, g);
    return g;
}

QPainterPath GlyphCache::text(const QFont &font, const QString &text, const QPointF &origin, double *width)
{
    QPainterPath path;
    double x = 0.0;
    for (const QString &letter : lettersOf(text)) {
        const Glyph g = glyph(font, letter);
        if (!g.path.isEmpty())
            path.addPath(g.path.translated(origin.x() + x, origin.y()));
        // The advance is applied even when the outline is empty, so spaces still move the pen.
        x += g.advance;
    }
    if (width)
        *width = x;
    return path;
}

double GlyphCache::width(const QFont &font, const QString &text)
{
    double x = 0.0;
    for (const QString &letter : lettersOf(text))
        x += glyph(font, letter).advance;
    return x;
}

QStringList lettersOf(const QString &text)
{
    QStringList letters;
    letters.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high surrogate at the very end has no partner and becomes a letter on its own.
        if (text[i].isHighSurrogate() && i + 1 < text.size()) {
            letters.push_back(text.mid(i, 2));
            ++i;
        } else {
            letters.push_back(QString(text[i]));
        }
    }
    return letters;
}

} // namespace kartovex
