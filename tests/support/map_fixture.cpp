/*
 * Builds a throwaway program folder for the map window. start() brings up the private bus and
 * copies two engine libraries and the demo map from the test binary's folder into a temporary
 * folder. It then runs a loopback tile server script and writes the tile engine's settings, which
 * point four numbered sources at that server or at a closed port. Tests then place tiles or faults
 * in the server's tree, read its request count, and open windows whose program folder override
 * names the temporary folder. stop() kills the server and clears that override.
 */
#include "tests/support/map_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port nobody listens on: bound for a moment to learn a free one.
int closedPort()
{
    // Binding to port 0 makes the system pick a free port, and getsockname reports it. The socket
    // never listens and is closed at once, so connections to that port are refused. Any failure
    // gives 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

bool MapFixture::start()
{
    if (!m_bus.start() || !m_dir.isValid()) {
        qWarning("no private bus or temporary folder");
        return false;
    }
    // The test process's own environment is changed, so everything it starts afterwards, including
    // the window's engines, talks to the private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    const QString binDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    // Copies, not links: an engine finds its own settings beside its real file.
    for (const char *name : {"libKartovex.so", "libTilnova.so", "MapFile.mp"}) {
        // QFile::copy does not overwrite an existing file, so a second start() on the same fixture
        // fails here.
        if (!QFile::copy(binDir + QLatin1String(name), path(QLatin1String(name))))
            return false;
    }
    QDir().mkpath(path(QStringLiteral("tiles")));
    m_tileServer.setProgram(QStringLiteral("python3"));
    m_tileServer.setArguments(
        {QStringLiteral(POLYTRACE_TILE_SERVER), QStringLiteral("--root"), path(QStringLiteral("tiles"))});
    m_tileServer.start();
    if (!m_tileServer.waitForStarted()) {
        qWarning("the tile server did not start");
        return false;
    }
    // Waits in steps of up to 10 s until the server prints a full line. If it goes quiet, line is
    // empty and the check below fails.
    while (!m_tileServer.canReadLine() && m_tileServer.waitForReadyRead(10000)) { }
    const QByteArray line = m_tileServer.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        qWarning("the tile server said %s", line.constData());
        return false;
    }
    // For example, "PORT 40123" gives 40123.
    m_port = line.mid(5).toInt();
    m_refusedPort = closedPort();
    // The settings need both ports, so they can only be written once the server's port and the
    // closed port are known.
    writeTilnovaSettings();
    return m_port > 0;
}

void MapFixture::stop()
{
    m_tileServer.kill();
    m_tileServer.waitForFinished();
    // Undoes the override that showWindowOf sets.
    TKVPolygonForm::ProgramDirOverride.clear();
}

void MapFixture::writeTilnovaSettings()
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    QFile ini(path(QStringLiteral("Tilnova.ini")));
    ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Each arg() fills the lowest placeholder left, with %3 used three times. Each call gets a new
    // cache folder: cache1, then cache2, and so on. That way a new window never starts with tiles
    // an earlier window cached.
    ini.write(QStringLiteral("[cache]\nfolder = %1\n[network]\nconnect_timeout_ms = 2000\ntotal_timeout_ms = 20000\n"
                             "[source %2]\nurl = %3/tiles/{z}/{x}/{y}.png\n"
                             "[source %4]\nurl = %3/status/403/{z}/{x}/{y}.png\n"
                             "[source %5]\nurl = %3/stall/{z}/{x}/{y}.png\n"
                             "[source %6]\nurl = http://127.0.0.1:%7/tiles/{z}/{x}/{y}.png\n")
                  .arg(path(QStringLiteral("cache%1").arg(++m_cacheNumber)))
                  .arg(GoodSource)
                  .arg(base)
                  .arg(ForbiddenSource)
                  .arg(StalledSource)
                  .arg(RefusedSource)
                  .arg(m_refusedPort)
                  .toUtf8());
}

void MapFixture::serveTile(int zoom, int x, int y, QRgb colour)
{
    // The server's tree counts zoom from 0 for the one-tile world.
    const QString folder = path(QStringLiteral("tiles/%1/%2").arg(zoom - 1).arg(x));
    QDir().mkpath(folder);
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(colour);
    tile.save(folder + QStringLiteral("/%1.png").arg(y));
}

void MapFixture::serveFault(int zoom, int x, int y, const QString &fault)
{
    const QString folder = path(QStringLiteral("tiles/%1/%2").arg(zoom - 1).arg(x));
    QDir().mkpath(folder);
    // The fault text goes in a file named after the tile with ".fault" appended.
    const QString name = folder + QStringLiteral("/%1.png.fault").arg(y);
    if (fault.isEmpty()) {
        QFile::remove(name);
        return;
    }
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(fault.toUtf8());
}

// Uses a plain blocking socket with HTTP/1.0 and Connection: close, so the read loop ends when the
// server closes. Returns -1 if the socket fails or the reply has no "requests " line.
long MapFixture::tileRequests() const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(m_port));
    QByteArray reply;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray request = "GET /stats HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // A short write counts as failure, which leaves the reply empty and the result -1.
        if (::write(fd, request.constData(), size_t(request.size())) == request.size()) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, n);
        }
    }
    ::close(fd);
    for (const QByteArray &line : reply.split('\n')) {
        if (line.startsWith("requests "))
            return line.mid(9).trimmed().toLong();
    }
    return -1;
}

std::unique_ptr<TKVPolygonForm> MapFixture::showWindow()
{
    return showWindowOf<TKVPolygonForm>();
}

// First waits until the window is exposed, then up to 10 s for ShowSequenceDone. Either timeout
// gives false, and showWindowOf then returns nullptr.
bool MapFixture::waitShown(TKVPolygonForm *window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    return QTest::qWaitFor([window] { return window->ShowSequenceDone; }, 10000);
}
