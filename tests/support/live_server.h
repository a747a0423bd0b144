// A Kestrava server with live intake for a test: started as its own process
// on a private bus, listening on free loopback ports, and a small HTTP client.
#pragma once

#include "tests/support/private_bus.h"

#include <QByteArray>
#include <QProcess>
#include <QTcpSocket>

namespace kestrava::test {

class LiveServer {
public:
    explicit LiveServer(PrivateBus &bus)
        : m_bus(bus)
    {
    }
    ~LiveServer() { stop(); }

    // Starts kestrava --osmand 127.0.0.1:P --nmea-tcp 127.0.0.1:Q and waits until both accept.
    bool start(const QStringList &extraArgs = {});
    void stop(); // SIGTERM, then wait
    void kill(); // SIGKILL
    quint16 osmandPort() const { return m_osmand; }
    quint16 nmeaPort() const { return m_nmea; }
    QProcess &process() { return m_process; }

    static quint16 freePort();

private:
    PrivateBus &m_bus;
    QProcess m_process;
    quint16 m_osmand = 0;
    quint16 m_nmea = 0;
};

struct HttpAnswer {
    int status = 0; // 0: the connection closed first
    QByteArray body;
    bool close = false; // "Connection: close"
};

// Reads one answer from the socket (buffer keeps what follows it).
HttpAnswer readHttpAnswer(QTcpSocket &s, QByteArray &buffer, int timeoutMs = 10000);
HttpAnswer httpExchange(QTcpSocket &s, const QByteArray &request);
QByteArray osmandGet(int device, std::int64_t timeMs, double lat, double lon);

} // namespace kestrava::test
