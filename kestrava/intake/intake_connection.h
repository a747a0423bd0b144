// One accepted connection of the live intake, owning its socket.
#pragma once

#include <QObject>
#include <QTcpSocket>

#include <cstdint>

namespace kestrava {

class IntakeServer;

class IntakeConnection : public QObject {
    Q_OBJECT
public:
    IntakeConnection(QTcpSocket *socket, IntakeServer *server);
    ~IntakeConnection() override;

    // Called about once a second; closes the connection when it has been silent too long.
    virtual void sweep(std::int64_t nowMs) = 0;
    // The group holding this connection's waiting positions ended (stored or not).
    virtual void committed(bool) { }

protected:
    virtual void readAvailable() = 0;
    void close();

    QTcpSocket *m_socket;
    IntakeServer *m_server;
    std::int64_t m_lastActivityMs;
    bool m_closed = false;
};

} // namespace kestrava
