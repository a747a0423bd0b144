#pragma once

#include <QByteArray>

class QSortFilterProxyModel;
class TEventsModel;

// The events table as CSV, in the rows and order the table shows (view
// sorts and filters model): a header row, then per event the vehicle, kind,
// start and end in ISO 8601 UTC, the duration in seconds, latitude and
// longitude. UTF-8 without a byte order mark, CRLF line ends.
QByteArray EventsCsv(const TEventsModel &model, const QSortFilterProxyModel &view);
