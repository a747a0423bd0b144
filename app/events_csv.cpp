/*
 * Builds the events table as CSV by walking the proxy's rows in display order and reading each
 * one's model row. Times and numbers that are not usable become empty fields.
 */
#include "app/events_csv.h"

#include "app/events_model.h"
#include "tracks/csv_writer.h"

#include <QDateTime>
#include <QSortFilterProxyModel>

#include <cmath>

namespace {

QString isoTime(double unixSeconds)
{
    if (!std::isfinite(unixSeconds) || std::abs(unixSeconds) > 2.5e11)
        return {};
    // Times here stay in UTC as ISO 8601, unlike the table, which shows local time.
    return QDateTime::fromSecsSinceEpoch(qint64(std::floor(unixSeconds)), Qt::UTC).toString(Qt::ISODate);
}

QString number(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QString();
}

} // namespace

QByteArray EventsCsv(const TEventsModel &model, const QSortFilterProxyModel &view)
{
    QByteArray csv = CsvRecord({QStringLiteral("Машина"), QStringLiteral("Событие"), QStringLiteral("Начало"),
                                QStringLiteral("Конец"), QStringLiteral("Длительность, с"), QStringLiteral("Широта"),
                                QStringLiteral("Долгота")});
    for (int i = 0; i < view.rowCount(); ++i) {
        // mapToSource turns a shown row into a model row, so the export follows the table's
        // current sort and filter.
        const int source = view.mapToSource(view.index(i, 0)).row();
        const TEventsModel::Row &row = model.row(source);
        const TPointDouble &e = row.event;
        // A list number past the captions gives an empty kind. Latitude is taken from y and
        // longitude from x.
        const QString kind = row.list < model.kinds().size() ? model.kinds().at(row.list) : QString();
        csv += CsvRecord({CsvText(row.vehicle), CsvText(kind), isoTime(e.StartTime), isoTime(e.EndTime),
                          number(e.EndTime - e.StartTime, 0), number(e.y, 6), number(e.x, 6)});
    }
    return csv;
}
