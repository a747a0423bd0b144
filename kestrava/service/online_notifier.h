// Announces live positions on the bus: the devices that received positions
// are gathered and OnReceiveOnlineData is sent for each of them at most once
// a second, however fast the positions come.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QTimer>

#include <set>

namespace kestrava {

class OnlineNotifier : public QObject {
    Q_OBJECT
public:
    explicit OnlineNotifier(const QDBusConnection &connection, QObject *parent = nullptr);

    void noteDevices(const QList<int> &devices);

    static constexpr int kIntervalMs = 1000;

private:
    void send();

    QDBusConnection m_connection;
    std::set<int> m_devices;
    QTimer m_timer;
};

} // namespace kestrava
