/*
 * Builds CSV records in UTF-8 and guards text that a spreadsheet would read as a formula; the two
 * functions share no state.
 */
#include "tracks/csv_writer.h"

QByteArray CsvRecord(const QStringList &fields)
{
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        QByteArray field = fields.at(i).toUtf8();
        if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r')) {
            // Quotes are doubled before the field is wrapped, so a"b becomes "a""b".
            field.replace("\"", "\"\"");
            field = '"' + field + '"';
        }
        line += field;
    }
    line += "\r\n";
    return line;
}

QString CsvText(const QString &text)
{
    static const QString risky = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && risky.contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
}
