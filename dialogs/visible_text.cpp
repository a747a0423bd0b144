/*
 * Checks the text once and returns it unchanged when it holds no hidden character or surrogate;
 * otherwise rebuilds it code point by code point, writing hidden ones as escapes.
 */
#include "dialogs/visible_text.h"

#include <QList>

namespace {

bool hidden(char32_t c)
{
    // Newline and tab stay as they are.
    if (c == U'\n' || c == U'\t')
        return false;
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph;
}

} // namespace

QString VisibleText(const QString &text)
{
    bool clean = true;
    for (const QChar c : text)
        clean = clean && !c.isSurrogate() && !hidden(c.unicode());
    if (clean)
        return text;
    QString out;
    out.reserve(text.size() + 16);
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        const char32_t c = code;
        if (hidden(c))
            out += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}
