/*
 * Collects the ids passed to noteDevices into a set and sends one OnReceiveOnlineData signal per
 * id in send, which then restarts the single-shot timer. While that timer runs, new ids only join
 * the set, so a device repeated within a round is signalled once. A round that finds the set empty
 * sends nothing and leaves the timer stopped, so the next noteDevices sends at once.
 */
#include "service/online_notifier.h"

#include <kestrava/interface.h>

#include <QDBusMessage>

namespace kestrava {

OnlineNotifier::OnlineNotifier(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &OnlineNotifier::send);
}

void OnlineNotifier::noteDevices(const QList<int> &devices)
{
    m_devices.insert(devices.begin(), devices.end());
    // The first news goes out at once; then at most one round a second.
    if (!m_timer.isActive())
        send();
}

void OnlineNotifier::send()
{
    // Returning here without starting the timer ends the rounds until new ids arrive.
    if (m_devices.empty())
        return;
    for (const int device : m_devices) {
        QDBusMessage s = QDBusMessage::createSignal(QLatin1String(kObjectPath), QLatin1String(kInterface),
                                                    QStringLiteral("OnReceiveOnlineData"));
        s.setArguments({device});
        m_connection.send(s);
    }
    m_devices.clear();
    m_timer.start(kIntervalMs);
}

} // namespace kestrava
