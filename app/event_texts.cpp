/*
 * Words times, durations, places and hover answers for the window's tool tips and events table.
 * Any unusable value becomes an empty string, and the answer builders then leave that line out.
 */
#include "app/event_texts.h"

#include "server/cars_list.h"

#include <QDateTime>
#include <QListWidget>
#include <QStringList>

#include <cmath>

namespace {

// Rows of the event lists: stops, signal, power, speeding, then the sensors.
constexpr int StopsList = 0;
// These numbers follow the row order of the event lists, so stops, signal and power form the range
// 0 to 2 that ListHasDuration tests.
constexpr int PowerList = 2;
constexpr int SpeedingList = 3;

} // namespace

QString VehicleName(const QListWidget *cars, int itemIndex)
{
    // Header rows of the vehicle list and out-of-range indexes give an empty name.
    if (!cars || itemIndex < 0 || itemIndex >= cars->count() || IsHeaderItem(cars, itemIndex))
        return {};
    return cars->item(itemIndex)->text();
}

QString LocalTimeText(double unixSeconds)
{
    // Beyond the years 1 to 9999 QDateTime gives nothing usable.
    if (!std::isfinite(unixSeconds) || std::abs(unixSeconds) > 2.5e11)
        return {};
    // Seconds are floored, not rounded, so 59.9 shows as :59 instead of moving to the next minute.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(std::floor(unixSeconds)), Qt::UTC).toLocalTime();
    return time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString DurationText(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e10)
        return {};
    // The value is rounded to whole seconds and then split up, and the upper limit keeps llround
    // in range. Example: 3930.4 gives 3930 = 1 h 5 min 30 s, shown as hours and zero-padded
    // minutes with the seconds dropped.
    const qint64 total = qint64(std::llround(seconds));
    const qint64 hours = total / 3600;
    const qint64 minutes = total / 60 % 60;
    const qint64 rest = total % 60;
    if (hours > 0)
        return QStringLiteral("%1 ч %2 мин").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
    if (minutes > 0)
        return QStringLiteral("%1 мин %2 с").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 с").arg(rest);
}

QString PlaceText(double lon, double lat)
{
    // The output has latitude first, then longitude, six decimals each, which is the reverse of
    // the argument order.
    return QStringLiteral("%1, %2").arg(lat, 0, 'f', 6).arg(lon, 0, 'f', 6);
}

bool ListHasDuration(int list)
{
    return list >= StopsList && list <= PowerList;
}

bool ListHasTopSpeed(int list)
{
    return list == SpeedingList;
}

QString TrackPointAnswer(const QString &vehicle, const double *point)
{
    QStringList lines;
    // An empty vehicle name falls back to the generic track title.
    lines << (vehicle.isEmpty() ? QStringLiteral("Трек") : vehicle);
    // point is read with the unix time at [0] and the speed at [3]. A non-finite speed leaves out
    // the speed line.
    const QString time = LocalTimeText(point[0]);
    if (!time.isEmpty())
        lines << time;
    if (std::isfinite(point[3]))
        lines << QStringLiteral("Скорость: %1 км/ч").arg(point[3], 0, 'f', 0);
    return lines.join(QLatin1Char('\n'));
}

QString EventAnswer(const QString &kind, const QString &vehicle, int list, const TPointDouble &event)
{
    QStringList lines;
    lines << kind;
    if (!vehicle.isEmpty())
        lines << vehicle;
    const QString start = LocalTimeText(event.StartTime);
    if (!start.isEmpty())
        lines << QStringLiteral("Начало: ") + start;
    // End and duration are added only for lists 0 to 2. A negative or unknown duration is left out
    // even when both times show.
    if (ListHasDuration(list)) {
        const QString end = LocalTimeText(event.EndTime);
        if (!end.isEmpty())
            lines << QStringLiteral("Конец: ") + end;
        const QString duration = DurationText(event.EndTime - event.StartTime);
        if (!duration.isEmpty())
            lines << QStringLiteral("Длительность: ") + duration;
    }
    if (ListHasTopSpeed(list) && std::isfinite(event.MaxSpeed))
        lines << QStringLiteral("Макс. скорость: %1 км/ч").arg(event.MaxSpeed, 0, 'f', 0);
    return lines.join(QLatin1Char('\n'));
}
