/*
 * Returns why p is out of range, checking time, then speed, then course, or an empty string when
 * all pass.
 */
#include "core/position_ranges.h"

#include <QDateTime>

namespace kestrava {

QString PositionRanges::problem(const Position &p) const
{
    if (p.timeMs < kEarliestMs || p.timeMs > latestMs) {
        QString when = QDateTime::fromMSecsSinceEpoch(p.timeMs, Qt::UTC).toString(Qt::ISODate);
        // A time whose year has no ISO form converts to an empty text, so the seconds since the
        // epoch are shown instead.
        if (when.isEmpty())
            when = QStringLiteral("(unix time %1 s)").arg(p.timeMs / 1000); // year 0 and earlier
        return p.timeMs < kEarliestMs ? QStringLiteral("time %1 before 1990").arg(when)
                                      : QStringLiteral("time %1 in the future").arg(when);
    }
    // The negated range also reports values that fail both comparisons, NaN included.
    if (known(p.speed) && !(p.speed >= 0 && p.speed <= kMaxSpeedKmh))
        return QStringLiteral("speed %1 km/h outside 0..%2").arg(p.speed).arg(kMaxSpeedKmh);
    if (known(p.course) && !(p.course >= 0 && p.course <= 360))
        return QStringLiteral("course %1 outside 0..360").arg(p.course);
    return {};
}

} // namespace kestrava
