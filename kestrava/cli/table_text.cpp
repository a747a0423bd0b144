#include "cli/table_text.h"

#include <QList>

namespace kestrava {

QByteArray tableField(const QString &text)
{
    QByteArray out;
    // The reserve covers the text length plus both quotes. UTF-8 and escapes can make the result
    // longer, and the array then grows.
    out.reserve(text.size() + 2);
    out += '"';
    // toUcs4 joins surrogate pairs, so a character outside the BMP is a single code and is never
    // split into two halves.
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        const char32_t c = code;
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        const QChar::Category category = QChar::category(c);
        if (c < 0x20 || c == 0x7f || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            out += c <= 0xff ? QByteArray("\\x") + QByteArray::number(c, 16).rightJustified(2, '0')
                             : QByteArray("\\u{") + QByteArray::number(c, 16).toUpper() + '}';
            continue;
        }
        // Any remaining code point is converted on its own to its UTF-8 bytes.
        out += QString::fromUcs4(&c, 1).toUtf8();
    }
    out += '"';
    return out;
}

} // namespace kestrava
