// Live positions through real sockets into the real server: every request
// form and answer, NMEA logins and checksums, unknown devices, positions out
// of order and repeated, the bus signal seen by another client, and kill -9
// in the middle of a stream losing nothing that was answered 200.
#include "core/store.h"
#include "tests/support/live_server.h"
#include "tests/support/private_bus.h"

#include <kestrava/interface.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QTest>

#include <cmath>
#include <set>

using namespace kestrava;
using namespace kestrava::test;

// Counts every OnReceiveOnlineData signal it receives, by device number. The multiset keeps
// repeats, so devices.count(d) is the number of signals for device d, not just whether one came.
class OnlineDataSpy : public QObject {
    Q_OBJECT
public:
    std::multiset<int> devices;
public slots:
    void onlineData(int device) { devices.insert(device); }
};

// QTest runs these private slots in the order they are declared, and all of them share one server
// and one database. Each test therefore uses its own devices: 1 and 20 in answers, 2 keep-alive, 3
// ordering, 20 NMEA, 4 rate limit, 5 and 6 signal, 7 and 8 kill. This keeps one test's positions
// out of another's counts.
class LiveIntakeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answers_data();
    void answers();
    void keepAliveAndPipelining();
    void outOfOrderAndRepeatedTimes();
    void nmeaStream();
    void nmeaWithoutLogin();
    void rateLimit();
    void signalAndLastPositions();
    void portInUse();
    void activatedServerTakesStoredPorts();
    // Must stay last: it stops and restarts the shared server, then kills it, so no later test
    // would have a server.
    void killDuringStream(); // last: kills the server

private:
    // Opens the store read-only at the bus's database path and returns every position of the
    // device over the full int64 time range. If the open fails, the result is an empty vector, so
    // the callers' size checks fail rather than crash.
    std::vector<Position> stored(int device);

    PrivateBus m_bus;
    std::unique_ptr<LiveServer> m_server;
    // Milliseconds, always a multiple of 1000; set once in initTestCase and used as the base time
    // by most tests.
    std::int64_t m_now = 0;
};

namespace {

// No Connection header is sent, so under HTTP/1.1 the connection stays open after the answer.
// Content-Length is taken from the body's byte size.
QByteArray post(const QByteArray &contentType, const QByteArray &body)
{
    return "POST / HTTP/1.1\r\nHost: t\r\nContent-Type: " + contentType +
        "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The checksum is the XOR of every byte between '$' and '*', written as two uppercase hex digits.
// For example, a sum of 0x0A gives "a", padded to "0a", then "0A".
QByteArray nmeaLine(const QByteArray &body)
{
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// ddmm.mmmm of degrees, for RMC.
QByteArray nmeaCoord(double deg, int degDigits)
{
    // The integer part of the degrees is padded to degDigits, then the fraction times 60 gives
    // minutes with four decimals, padded to seven characters. For example, 55.75 with 2 digits
    // gives d=55, m=45.0 and "5545.0000", and 37.6 with 3 digits gives "03736.0000".
    const int d = static_cast<int>(deg);
    const double m = (deg - d) * 60;
    return QByteArray::number(d).rightJustified(degDigits, '0') + QByteArray::number(m, 'f', 4).rightJustified(7, '0');
}

// Builds a valid GPRMC sentence in UTC with hemispheres N and E, 12.0 knots and course 45.0. Time
// is kept only to the second, which is why test times are whole seconds.
QByteArray rmc(std::int64_t timeMs, double lat, double lon)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
    return nmeaLine("GPRMC," + t.toString(QStringLiteral("hhmmss")).toLatin1() + ",A," + nmeaCoord(lat, 2) + ",N," +
                    nmeaCoord(lon, 3) + ",E,12.0,45.0," + t.toString(QStringLiteral("ddMMyy")).toLatin1() + ",,");
}

} // namespace

// Sets up the shared fixture: a group, devices 1 through 8, and device 20 with a tracker id.
// Device 21 must be refused with exit code 2 because its tracker id is malformed.
void LiveIntakeTest::initTestCase()
{
    QVERIFY(m_bus.start());
    QCOMPARE(m_bus.runCli({"group", "add", "--file-id", "fleet", "--name", "Fleet"}), 0);
    for (int device = 1; device <= 8; ++device)
        QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "fleet"}), 0);
    QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", "20", "--group", "fleet", "--tracker-id",
                           "a3f1c0de-5b7e-4c39-9d3b-000000000020"}),
             0);
    QString err;
    QCOMPARE(
        m_bus.runCli({"vehicle", "add", "--device", "21", "--group", "fleet", "--tracker-id", "bad id"}, nullptr, &err),
        2);
    // Started only after the vehicles exist, so every device above is known from the first
    // request.
    m_server = std::make_unique<LiveServer>(m_bus);
    QVERIFY(m_server->start());
    // Whole seconds an hour ago: in range, and exact through NMEA's hhmmss.
    m_now = (QDateTime::currentMSecsSinceEpoch() / 1000 - 3600) * 1000;
}

// Resetting the pointer destroys the LiveServer and so stops it. killDuringStream may already have
// killed it.
void LiveIntakeTest::cleanupTestCase()
{
    m_server.reset();
}

std::vector<Position> LiveIntakeTest::stored(int device)
{
    QString err;
    std::vector<Position> out;
    if (const auto store = Store::open(m_bus.databasePath(), Store::Mode::ReadOnly, &err))
        store->readPositions(device, 0, std::numeric_limits<std::int64_t>::max(), out);
    return out;
}

// device is the vehicle whose stored count must grow by exactly one on a 200; 0 means no count is
// checked.
void LiveIntakeTest::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("bodyHas");
    QTest::addColumn<int>("device"); // whose positions grow by one on 200

    // These are seconds, not milliseconds, as the query timestamp field takes them. The three 200
    // rows use t, t+1 and t+2, so no two share a time and each adds a position rather than
    // replacing one.
    const std::int64_t t = (QDateTime::currentMSecsSinceEpoch() / 1000 - 7200);
    const QByteArray ts = QByteArray::number(t);
    QTest::newRow("GET query") << QByteArray("GET /?id=1&lat=55.1&lon=37.1&timestamp=" + ts +
                                             "&speed=5 HTTP/1.1\r\nHost: t\r\n\r\n")
                               << 200 << QByteArray() << 1;
    QTest::newRow("POST form") << post("application/x-www-form-urlencoded",
                                       "id=1&lat=55.2&lon=37.2&timestamp=" + QByteArray::number(t + 1))
                               << 200 << QByteArray() << 1;
    // Device 20 is named here only by its tracker-id string, not by its number; the ISO time is
    // t+2 in UTC.
    QTest::newRow("POST JSON, tracker id")
        << post("application/json",
                R"({"location":{"timestamp":")" +
                    QDateTime::fromSecsSinceEpoch(t + 2, Qt::UTC).toString(Qt::ISODate).toLatin1() +
                    R"(","coords":{"latitude":55.3,"longitude":37.3,"speed":3.5,"heading":10,"altitude":140,)"
                    R"("accuracy":4},"is_moving":true,"battery":{"level":0.5}},)"
                    R"("device_id":"a3f1c0de-5b7e-4c39-9d3b-000000000020"})")
        << 200 << QByteArray() << 20;
    // Latitude 95 is outside ±90; the 400 body must name the field "lat".
    QTest::newRow("bad field") << QByteArray("GET /?id=1&lat=95&lon=37 HTTP/1.1\r\n\r\n") << 400 << QByteArray("lat")
                               << 0;
    QTest::newRow("missing id") << QByteArray("GET /?lat=5&lon=37 HTTP/1.1\r\n\r\n") << 400 << QByteArray("id") << 0;
    QTest::newRow("unknown device") << QByteArray("GET /?id=999&lat=5&lon=37 HTTP/1.1\r\n\r\n") << 404
                                    << QByteArray("unknown") << 0;
    // 70000 bytes is more than 65536, so the body is refused with 413.
    QTest::newRow("body over 64 KiB") << ("POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + QByteArray(70000, 'x'))
                                      << 413 << QByteArray() << 0;
    // A single 9000-byte header already passes 8192 bytes, so the answer is 431.
    QTest::newRow("headers over 8 KiB") << ("GET / HTTP/1.1\r\nX-Pad: " + QByteArray(9000, 'x') + "\r\n\r\n") << 431
                                        << QByteArray() << 0;
    QTest::newRow("other method") << QByteArray("DELETE / HTTP/1.1\r\n\r\n") << 405 << QByteArray() << 0;
}

void LiveIntakeTest::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, bodyHas);
    QFETCH(int, device);
    // Counted before the request, so a 200 must show exactly before + 1.
    const std::size_t before = device ? stored(device).size() : 0;
    // Each row uses a fresh connection, so a row that closes the connection cannot affect the
    // next.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_server->osmandPort());
    QVERIFY(s.waitForConnected(5000));
    const HttpAnswer a = httpExchange(s, request);
    QCOMPARE(a.status, status);
    QVERIFY2(a.body.contains(bodyHas), a.body.constData());
    // 200 comes after the commit: the position is there the moment it is answered.
    if (device)
        QCOMPARE(stored(device).size(), before + 1);
}

// One write carries ten pipelined requests. Answers must come back in request order on the same
// open connection.
void LiveIntakeTest::keepAliveAndPipelining()
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_server->osmandPort());
    QVERIFY(s.waitForConnected(5000));
    // Ten requests in one write, a bad one among them: ten answers, in order, on one connection.
    QByteArray all;
    for (int i = 0; i < 10; ++i)
        all += i == 4 ? QByteArray("GET /?id=2&lat=x&lon=1 HTTP/1.1\r\n\r\n")
                      : osmandGet(2, m_now - 600000 + i * 1000, 50 + i * 0.001, 30);
    s.write(all);
    QByteArray buffer;
    for (int i = 0; i < 10; ++i) {
        const HttpAnswer a = readHttpAnswer(s, buffer);
        QCOMPARE(a.status, i == 4 ? 400 : 200);
        QVERIFY(!a.close);
    }
    // Ten requests minus the one rejected request.
    QCOMPARE(stored(2).size(), std::size_t(9));
    // HTTP/1.0 without keep-alive: answered, then closed.
    s.write("GET /?id=2&lat=1&lon=1 HTTP/1.0\r\n\r\n");
    const HttpAnswer a = readHttpAnswer(s, buffer);
    QCOMPARE(a.status, 200);
    QVERIFY(a.close);
    // The socket may already be unconnected after the last read, in which case the wait is not
    // needed.
    QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(5000));
}

void LiveIntakeTest::outOfOrderAndRepeatedTimes()
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_server->osmandPort());
    QVERIFY(s.waitForConnected(5000));
    const std::int64_t t0 = m_now - 300000;
    // Sent as a phone uploading a backlog might: later times first, one time twice.
    const std::int64_t offsets[] = {5, 3, 4, 1, 2, 3};
    for (int i = 0; i < 6; ++i) {
        // The first nine lines use 60 + offset·0.01, so the first offset-3 request carries 60.03.
        // The repeat (i == 5) carries 60.5, so the replacement can be seen.
        const double lat = i == 5 ? 60.5 : 60.0 + double(offsets[i]) * 0.01;
        QCOMPARE(httpExchange(s, osmandGet(3, t0 + offsets[i] * 1000, lat, 30)).status, 200);
    }
    const std::vector<Position> p = stored(3);
    // Five distinct times out of six requests: the repeated time stays a single row.
    QCOMPARE(p.size(), std::size_t(5));
    for (std::size_t i = 0; i < p.size(); ++i)
        QCOMPARE(p[i].timeMs, t0 + static_cast<std::int64_t>(i + 1) * 1000);
    // p[2] is t0 + 3000; it holds the later sent 60.5, not the earlier 60.03.
    QCOMPARE(p[2].lat, 60.5); // the later position at one time is kept
}

void LiveIntakeTest::nmeaStream()
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_server->nmeaPort());
    QVERIFY(s.waitForConnected(5000));
    // The PGID sentence logs the connection in as device 20 by its tracker id; the positions that
    // follow belong to it.
    QByteArray stream = nmeaLine("PGID,a3f1c0de-5b7e-4c39-9d3b-000000000020");
    const std::size_t before = stored(20).size();
    const std::int64_t t0 = m_now - 200000;
    for (int i = 0; i < 5; ++i) {
        QByteArray line = rmc(t0 + i * 1000, 55.75 + i * 0.001, 37.6);
        // Index 10 is the second minute digit of hhmmss; changing it alters the body, so the
        // appended checksum no longer matches.
        if (i == 2)
            line[10] = line[10] == '1' ? '2' : '1'; // the checksum no longer matches: skipped
        stream += line;
    }
    // A truncated sentence with no checksum, then a 2000-byte line with no '$': neither must
    // produce a position or drop the connection.
    stream += "$GPRMC,garbage\r\n" + QByteArray(2000, 'z') + "\n";
    // Written in small pieces, as a slow link delivers them.
    for (qsizetype at = 0; at < stream.size(); at += 7) {
        s.write(stream.mid(at, 7));
        s.flush();
    }
    // NMEA has no per-line answer, so the count is polled until the four good lines (five minus
    // the corrupted one) are stored.
    QTRY_COMPARE_WITH_TIMEOUT(stored(20).size(), before + 4, 5000);
    const std::vector<Position> p = stored(20);
    bool found = false;
    for (const Position &x : p)
        if (x.timeMs == t0 + 3000) {
            found = true;
            // i = 3 gives 55.75 + 0.003. The speed must be the 12 knots times 1.852, that is
            // 22.224.
            QVERIFY(std::abs(x.lat - 55.753) < 1e-6);
            QVERIFY(std::abs(x.speed - 12 * 1.852) < 1e-9);
        }
    QVERIFY(found);
    // Bad checksums and garbage lines leave the logged-in connection open.
    QCOMPARE(s.state(), QAbstractSocket::ConnectedState);

    // A login no vehicle has: the connection is closed and nothing is stored.
    QTcpSocket u;
    u.connectToHost(QHostAddress::LocalHost, m_server->nmeaPort());
    QVERIFY(u.waitForConnected(5000));
    // "nobody" matches no vehicle's tracker id, so the following RMC must not be stored and the
    // server closes the connection.
    u.write(nmeaLine("PGID,nobody") + rmc(t0, 1, 1));
    QVERIFY(u.waitForDisconnected(5000));
}

void LiveIntakeTest::nmeaWithoutLogin()
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_server->nmeaPort());
    QVERIFY(s.waitForConnected(5000));
    s.write(rmc(m_now, 1, 1)); // a sentence, but no login
    QElapsedTimer timer;
    timer.start();
    QVERIFY(s.waitForDisconnected(15000));
    // With no login the server closes the connection, but only after at least nine seconds; the
    // 15-second wait bounds how late.
    QVERIFY(timer.elapsed() >= 9000);
}

void LiveIntakeTest::rateLimit()
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_server->osmandPort());
    QVERIFY(s.waitForConnected(5000));
    // Ten a second, with ten seconds of them allowed at once: 150 at once is too many.
    QByteArray all;
    // 150 requests for device 4 with times 100 ms apart, all sent in a single write.
    for (int i = 0; i < 150; ++i)
        all += osmandGet(4, m_now - 100000 + i * 100, 10, 10);
    s.write(all);
    QByteArray buffer;
    int ok = 0, limited = 0;
    for (int i = 0; i < 150; ++i) {
        const HttpAnswer a = readHttpAnswer(s, buffer);
        ok += a.status == 200;
        limited += a.status == 429;
    }
    QCOMPARE(ok + limited, 150);
    // The burst allows 100 (10/s for 10 s); a few more can be refilled while they are processed,
    // hence up to 105.
    QVERIFY2(ok >= 100 && ok <= 105, qPrintable(QString::number(ok)));
    // Every 200 is stored and every 429 is not, so the store holds exactly ok positions.
    QCOMPARE(stored(4).size(), std::size_t(ok));
}

void LiveIntakeTest::signalAndLastPositions()
{
    // A second named connection on the private bus stands in for another client watching the
    // server's signal.
    QDBusConnection other = m_bus.connect(QStringLiteral("watcher"));
    OnlineDataSpy spy;
    QVERIFY(other.connect(QString(), QLatin1String(kObjectPath), QLatin1String(kInterface),
                          QStringLiteral("OnReceiveOnlineData"), &spy, SLOT(onlineData(int))));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, m_server->osmandPort());
    QVERIFY(s.waitForConnected(5000));
    QElapsedTimer timer;
    timer.start();
    // Forty positions, twenty each for devices 5 and 6, sent within a few seconds on one
    // connection.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(httpExchange(s, osmandGet(5, m_now + i * 100, 48.0 + i * 0.001, 11.0)).status, 200);
        QCOMPARE(httpExchange(s, osmandGet(6, m_now + i * 100, 49.0, 12.0)).status, 200);
    }
    QTRY_VERIFY_WITH_TIMEOUT(spy.devices.count(5) > 0 && spy.devices.count(6) > 0, 5000);
    // Many positions, few signals: at most one per device per second.
    const auto seconds = static_cast<std::size_t>(timer.elapsed() / 1000 + 2);
    QVERIFY2(spy.devices.count(5) <= seconds, qPrintable(QString::number(spy.devices.count(5))));

    QDBusMessage reply =
        other.call(QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath),
                                                  QLatin1String(kInterface), QLatin1String(kMethodLastPositions)));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The reply is one flat list of doubles, kLastStride values per device, read through the
    // kLast* offsets.
    const QList<double> last = qdbus_cast<QList<double>>(reply.arguments().value(0));
    QCOMPARE(last.size() % kLastStride, 0);
    bool found = false;
    for (qsizetype i = 0; i < last.size(); i += kLastStride) {
        if (last[i + kLastDevice] == 5) {
            found = true;
            // Device 5's last position is i = 19: time m_now + 1900 ms, given in seconds, and
            // latitude 48.0 + 19·0.001 = 48.019.
            QCOMPARE(last[i + kLastTime], (m_now + 1900) / 1000.0);
            QVERIFY(std::abs(last[i + kLastLatitude] - 48.019) < 1e-9);
            QCOMPARE(last[i + kLastLongitude], 11.0);
        }
    }
    QVERIFY(found);
}

void LiveIntakeTest::portInUse()
{
    // A second server asked for the first one's port says so and does not start.
    QProcess p;
    // The child server is pointed at the private bus and given its own database file, so only the
    // port collides.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRAVA_TEST_BINARY),
            {QStringLiteral("--database"), m_bus.tempPath(QStringLiteral("other.sqlite")), QStringLiteral("--osmand"),
             QStringLiteral("127.0.0.1:%1").arg(m_server->osmandPort())});
    QVERIFY(p.waitForFinished(10000));
    // Exit code 1 marks a bind failure. The malformed addresses below must give 2.
    QCOMPARE(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("cannot listen") && err.contains(QByteArray::number(m_server->osmandPort())),
             err.constData());
    // Not an address at all, or a host name: refused before anything is bound.
    for (const char *bad : {"localhost:5055", "127.0.0.1", "127.0.0.1:0", "::1:5055"}) {
        p.start(QStringLiteral(KESTRAVA_TEST_BINARY),
                {QStringLiteral("--database"), m_bus.tempPath(QStringLiteral("other.sqlite")),
                 QStringLiteral("--osmand"), QString::fromLatin1(bad)});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
    }
}

void LiveIntakeTest::activatedServerTakesStoredPorts()
{
    // A server started by D-Bus activation gets no options: the ports kept in
    // its database start its listeners, on loopback.
    PrivateBus bus;
    // A fresh private bus with its own database, separate from the fleet fixture.
    QVERIFY(bus.start());
    QCOMPARE(bus.runCli({"group", "add", "--file-id", "g", "--name", "G"}), 0);
    QCOMPARE(bus.runCli({"vehicle", "add", "--device", "5", "--group", "g"}), 0);
    const quint16 port = LiveServer::freePort();
    QCOMPARE(bus.runCli({"parameters", "set", "osmand_port", QString::number(port)}), 0);
    // 70000 is above 65535 and 1.5 is not an integer; both are refused, leaving the port stored
    // just before as the stored value.
    QCOMPARE(bus.runCli({"parameters", "set", "osmand_port", "70000"}), 2);
    QCOMPARE(bus.runCli({"parameters", "set", "nmea_port", "1.5"}), 2);
    Client client(bus.connect(QStringLiteral("activator")));
    // Reading the property makes the bus start the server, which has no options of its own.
    QCOMPARE(client.get(QStringLiteral("GroupsNum")).toInt(), 1); // activates the server
    QTcpSocket s;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Each attempt aborts the previous socket before reconnecting, polling for up to ten
            // seconds until the listener is up.
            s.abort();
            s.connectToHost(QHostAddress::LocalHost, port);
            return s.waitForConnected(200);
        }(),
        10000);
    QCOMPARE(httpExchange(s, osmandGet(5, m_now, 1, 2)).status, 200);
    // Device 6 exists only in the fleet fixture's database, not in this bus's, so it is unknown
    // here.
    QCOMPARE(httpExchange(s, osmandGet(6, m_now, 1, 2)).status, 404);
}

void LiveIntakeTest::killDuringStream()
{
    // Two connections stream pipelined positions; the server is killed in
    // the middle. Every position answered 200 must be in the store.
    constexpr int kPerConnection = 4000;
    QTcpSocket a, b;
    // Times start 3,000,000 ms (50 minutes) before m_now, and 4000 requests 100 ms apart span 400
    // s, so all of them stay before m_now.
    const std::int64_t t0 = m_now - 3000000;
    auto requests = [&](int device) {
        QByteArray all;
        for (int i = 0; i < kPerConnection; ++i)
            all += "GET /?id=" + QByteArray::number(device) + "&timestamp=" + QByteArray::number(t0 + i * 100) +
                "&lat=1&lon=1 HTTP/1.1\r\n\r\n";
        return all;
    };
    // Rate limits do not apply to this test's question: a fresh server without them.
    m_server->stop();
    // Restarted with the rate limit turned off; the port is read again after the restart.
    QVERIFY(m_server->start({QStringLiteral("--intake-rate"), QStringLiteral("0")}));
    for (QTcpSocket *s : {&a, &b}) {
        s->connectToHost(QHostAddress::LocalHost, m_server->osmandPort());
        QVERIFY(s->waitForConnected(5000));
    }
    a.write(requests(7));
    b.write(requests(8));
    QByteArray bufA, bufB;
    int ackedA = 0, ackedB = 0;
    QElapsedTimer timer;
    timer.start();
    // Read answers until a good share came, then kill and read what is still in the sockets.
    while (ackedA + ackedB < kPerConnection / 2 && timer.elapsed() < 30000) {
        const HttpAnswer x = readHttpAnswer(a, bufA, 200);
        ackedA += x.status == 200;
        const HttpAnswer y = readHttpAnswer(b, bufB, 200);
        ackedB += y.status == 200;
    }
    m_server->kill();
    // After the kill, answers already sent are drained. Each drain loop stops at the first read
    // that does not give a 200.
    for (;;) {
        const HttpAnswer x = readHttpAnswer(a, bufA, 500);
        if (x.status != 200)
            break;
        ++ackedA;
    }
    for (;;) {
        const HttpAnswer y = readHttpAnswer(b, bufB, 500);
        if (y.status != 200)
            break;
        ++ackedB;
    }
    QVERIFY(ackedA + ackedB > 0);
    // Fails if the kill came too late to interrupt the stream.
    QVERIFY2(ackedA + ackedB < 2 * kPerConnection, "the kill came after everything was answered");
    // Answers come in order, so the first acked ones of each connection are the acknowledged ones.
    const std::vector<Position> pa = stored(7), pb = stored(8);
    std::set<std::int64_t> timesA, timesB;
    for (const Position &p : pa)
        timesA.insert(p.timeMs);
    for (const Position &p : pb)
        timesB.insert(p.timeMs);
    // Since answers arrive in order, the i-th 200 on a connection answers request i, whose time is
    // t0 + i·100.
    for (int i = 0; i < ackedA; ++i)
        QVERIFY2(timesA.count(t0 + i * 100), qPrintable(QStringLiteral("device 7 position %1 lost").arg(i)));
    for (int i = 0; i < ackedB; ++i)
        QVERIFY2(timesB.count(t0 + i * 100), qPrintable(QStringLiteral("device 8 position %1 lost").arg(i)));
    qInfo("acknowledged %d + %d of %d, stored %zu + %zu", ackedA, ackedB, 2 * kPerConnection, pa.size(), pb.size());
}

// Runs the tests without a GUI application. The moc include is needed because both Q_OBJECT
// classes are defined in this .cpp file.
QTEST_GUILESS_MAIN(LiveIntakeTest)
#include "test_live_intake.moc"
