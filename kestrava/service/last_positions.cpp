// LastPositions: where every vehicle was last seen, for a live view.
#include "service/automation_object.h"

#include <kestrava/interface.h>

#include <QDBusMessage>

namespace kestrava {

QDBusMessage AutomationObject::lastPositionsReply(const QDBusMessage &m)
{
    // Any argument is refused rather than ignored.
    if (!m.signature().isEmpty())
        return m.createErrorReply(QDBusError::InvalidArgs,
                                  QStringLiteral("LastPositions expects no arguments, got (%1)").arg(m.signature()));
    std::map<int, Position> last;
    if (!m_store->lastPositions(&last))
        return m.createErrorReply(QLatin1String(kErrorPrefix) + QStringLiteral("Database"),
                                  QStringLiteral("cannot read the last positions: %1").arg(m_store->lastError()));
    QList<double> out;
    // Each device adds kLastStride doubles in the map's ascending device order: id, time in
    // seconds (timeMs 1500 gives 1.5), longitude, latitude and speed.
    out.reserve(static_cast<qsizetype>(last.size()) * kLastStride);
    for (const auto &[device, p] : last)
        out << device << static_cast<double>(p.timeMs) / 1000.0 << p.lon << p.lat << p.speed;
    return m.createReply(QVariant::fromValue(out));
}

} // namespace kestrava
