/*
 * Runs the server binary as a child process on the test's private bus, with its two intake
 * listeners on loopback ports picked just before launch, and gives tests a small HTTP/1.1 client
 * for the --osmand listener. start() picks the ports, points the child at the bus address and
 * database that PrivateBus supplies, launches it and polls until both ports accept a connection.
 * stop() and kill() end it, and the destructor calls stop(). readHttpAnswer parses one response
 * from a buffer the caller keeps between calls, so several answers on one socket can be read in
 * turn.
 */
#include "tests/support/live_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace kestrava::test {

// Binding port 0 lets the system choose a port. The listener closes when s is destroyed, so the
// port is free again by the time the child binds it. Returns 0 when listen fails.
quint16 LiveServer::freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

bool LiveServer::start(const QStringList &extraArgs)
{
    m_osmand = freePort();
    m_nmea = freePort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child reaches the test's bus instead of the session bus the test itself inherited. It
    // also gets no starter address from that environment.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    env.remove(QStringLiteral("DBUS_STARTER_ADDRESS"));
    m_process.setProcessEnvironment(env);
    // The child's output goes straight to the test's own output, so nothing has to be read from
    // m_process.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(QStringLiteral(KESTRAVA_TEST_BINARY),
                    QStringList{QStringLiteral("--database"), m_bus.databasePath(), QStringLiteral("--osmand"),
                                QStringLiteral("127.0.0.1:%1").arg(m_osmand), QStringLiteral("--nmea-tcp"),
                                QStringLiteral("127.0.0.1:%1").arg(m_nmea)} +
                        extraArgs);
    if (!m_process.waitForStarted(10000))
        return false;
    // Each probe is a fresh connection attempt that gives up after 200 ms.
    auto accepts = [](quint16 port) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(200);
    };
    // Polls for up to 20 s. The predicate is also true once the child has exited, so a crashed
    // server ends the wait early, and the final state check turns that case into false.
    return QTest::qWaitFor(
               [&] { return m_process.state() != QProcess::Running || (accepts(m_osmand) && accepts(m_nmea)); },
               20000) &&
        m_process.state() == QProcess::Running;
}

void LiveServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Escalates to SIGKILL if the child has not exited 10 s after SIGTERM.
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        kill();
}

void LiveServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
    // Waiting lets QProcess collect the exit and update its state.
    m_process.waitForFinished(10000);
}

// Returns once the headers and Content-Length bytes of body are buffered, removing exactly those
// bytes so the start of a following answer stays in the buffer. For example, with "HTTP/1.1 200
// OK\r\nContent-Length: 2\r\n\r\nok", end is 34, so 40 bytes are needed and the body is mid(38,
// 2).
HttpAnswer readHttpAnswer(QTcpSocket &s, QByteArray &buffer, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    HttpAnswer a;
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            // The lines still end in '\r', which trimmed() removes below; a missing Content-Length
            // leaves the body length at 0.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            a.status = lines.value(0).split(' ').value(1).toInt();
            qsizetype length = 0;
            for (const QByteArray &l : lines) {
                const QByteArray lower = l.trimmed().toLower();
                if (lower.startsWith("content-length:"))
                    length = lower.mid(15).trimmed().toLongLong();
                if (lower == "connection: close")
                    a.close = true;
            }
            if (buffer.size() >= end + 4 + length) {
                a.body = buffer.mid(end + 4, length);
                buffer.remove(0, end + 4 + length);
                return a;
            }
        }
        // One timer covers the whole loop. A timeout, or a close with nothing left to read,
        // returns status 0, and any partial bytes stay in buffer.
        const int left = timeoutMs - static_cast<int>(timer.elapsed());
        if (left <= 0 || (!s.waitForReadyRead(left) && s.bytesAvailable() == 0))
            return {};
        buffer += s.readAll();
    }
}

// The buffer is local, so any bytes after the first answer are discarded.
HttpAnswer httpExchange(QTcpSocket &s, const QByteArray &request)
{
    s.write(request);
    QByteArray buffer;
    return readHttpAnswer(s, buffer);
}

// Latitude and longitude always get six decimals: osmandGet(3, 1000, 52.5, 13.4) requests
// /?id=3&timestamp=1000&lat=52.500000&lon=13.400000.
QByteArray osmandGet(int device, std::int64_t timeMs, double lat, double lon)
{
    return QStringLiteral("GET /?id=%1&timestamp=%2&lat=%3&lon=%4 HTTP/1.1\r\nHost: t\r\n\r\n")
        .arg(device)
        .arg(timeMs)
        .arg(lat, 0, 'f', 6)
        .arg(lon, 0, 'f', 6)
        .toLatin1();
}

} // namespace kestrava::test
