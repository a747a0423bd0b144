/*
 * Loads each vehicle's week of fixes from the demo-fleet folder, opens one TCP connection per
 * vehicle and, on a 100 ms timer, sends every fix whose shifted time the replay clock has reached.
 * load must succeed before start, which fixes the time shift, places each vehicle's cursor and
 * connects. OsmAnd vehicles send pipelined HTTP GETs whose answers readAnswers matches in order
 * against the in-flight queue, requeueing fixes refused with 429 or 503; NMEA vehicles send $GPRMC
 * lines and track no answers. A per-vehicle one-second window caps sending, and a reconnect after
 * a drop requeues whatever was left unanswered.
 */
#include "live_feeder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <algorithm>
#include <deque>

namespace demo {

namespace {

constexpr qint64 kDayMs = 86400000;
// Caps unanswered pipelined requests on one OsmAnd connection, so a stalled server cannot make the
// queue grow without bound.
constexpr int kMaxInFlight = 16;
// Weekday offsets in start are counted in whole days from this midnight.
const QDateTime kWeekStart(QDate(2010, 8, 30), QTime(0, 0), Qt::UTC); // a Monday

QByteArray nmeaSentence(const QByteArray &body)
{
    // The NMEA checksum is the XOR of every byte between '$' and '*', written as two uppercase hex
    // digits.
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

QByteArray nmeaCoordinate(double deg, int degDigits)
{
    const double a = std::abs(deg);
    const int d = static_cast<int>(a);
    // Whole degrees are zero-padded to degDigits and followed by minutes as MM.mmmm, so 55.5 with
    // 2 digits gives "5530.0000" and 37.25 with 3 gives "03715.0000"; the sign is carried by the
    // hemisphere letter instead.
    return QByteArray::number(d).rightJustified(degDigits, '0') +
        QByteArray::number((a - d) * 60, 'f', 4).rightJustified(7, '0');
}

QByteArray rmc(qint64 timeMs, const FeedFix &f)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
    // Field order: UTC time, status A, latitude, N/S, longitude, E/W, speed in knots (km/h divided
    // by 1.852), course, date, then two empty magnetic-variation fields.
    return nmeaSentence("GPRMC," + t.toString(QStringLiteral("hhmmss")).toLatin1() + ",A," + nmeaCoordinate(f.lat, 2) +
                        (f.lat < 0 ? ",S," : ",N,") + nmeaCoordinate(f.lon, 3) + (f.lon < 0 ? ",W," : ",E,") +
                        QByteArray::number(f.speedKmh / 1.852, 'f', 1) + "," + QByteArray::number(f.course, 'f', 1) +
                        "," + t.toString(QStringLiteral("ddMMyy")).toLatin1() + ",,");
}

} // namespace

struct LiveFeeder::Vehicle {
    int device = 0;
    bool osmand = true;
    std::vector<FeedFix> fixes;
    std::size_t next = 0;
    QTcpSocket socket;
    QByteArray answers;
    // Answers arrive in request order on the connection, so the front of this queue is always the
    // fix the next answer belongs to.
    std::deque<std::size_t> inFlight; // fix indices awaiting their answer (OsmAnd)
    std::deque<std::size_t> again; // refused for the rate: sent again later
    // Start of the current one-second rate window and the number of fixes sent in it.
    qint64 secondMs = 0;
    int inSecond = 0;
};

LiveFeeder::LiveFeeder(const FeedOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_timer(this)
{
    connect(&m_timer, &QTimer::timeout, this, &LiveFeeder::tick);
}

LiveFeeder::~LiveFeeder() = default;

bool LiveFeeder::load(QString *error)
{
    QFile list(QDir(m_options.fleetDir).filePath(QStringLiteral("vehicles.csv")));
    if (!list.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(list.fileName());
        return false;
    }
    list.readLine(); // header
    int index = 0;
    while (!list.atEnd()) {
        // The device id is the first column, and rows whose id does not parse to a positive number
        // are skipped.
        const int device = list.readLine().split(',').value(0).toInt();
        if (device <= 0)
            continue;
        QFile csv(QDir(m_options.fleetDir).filePath(QStringLiteral("telemetry/%1.csv").arg(device)));
        if (!csv.open(QIODevice::ReadOnly))
            continue;
        auto v = std::make_unique<Vehicle>();
        v->device = device;
        // Without an NMEA port every vehicle uses OsmAnd; with both ports, even-numbered loaded
        // vehicles use OsmAnd and odd ones NMEA; with OsmAnd port 0, all use NMEA.
        v->osmand = m_options.nmeaPort == 0 || (m_options.osmandPort != 0 && index % 2 == 0);
        csv.readLine();
        while (!csv.atEnd()) {
            const QList<QByteArray> f = csv.readLine().trimmed().split(',');
            if (f.size() < 5)
                continue;
            const QDateTime t = QDateTime::fromString(QString::fromLatin1(f[0]), Qt::ISODate);
            if (!t.isValid())
                continue;
            // Columns 1 to 4 fill lon, lat, speedKmh and course in the order FeedFix declares
            // them.
            v->fixes.push_back(
                {t.toMSecsSinceEpoch(), f[1].toDouble(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble()});
        }
        // Fixes must be in time order: start binary-searches them and pump sends them by advancing
        // a cursor.
        std::sort(v->fixes.begin(), v->fixes.end(),
                  [](const FeedFix &a, const FeedFix &b) { return a.timeMs < b.timeMs; });
        m_vehicles.push_back(std::move(v));
        ++index;
    }
    if (m_vehicles.empty()) {
        *error = QStringLiteral("no vehicle with telemetry in %1").arg(m_options.fleetDir);
        return false;
    }
    return true;
}

void LiveFeeder::start()
{
    // Today's weekday and time of day in the demo week.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 todayMs = QDateTime(now.date(), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    // The demo's weekend is quiet (vans and trucks stand): on a weekend replay its Wednesday.
    const int weekday = now.date().dayOfWeek() <= 5 ? now.date().dayOfWeek() : 3;
    const qint64 demoDayMs = kWeekStart.toMSecsSinceEpoch() + (weekday - 1) * kDayMs;
    // Adding this shift to a demo-week time gives the same time of day on today's date.
    m_shiftMs = todayMs - demoDayMs;
    m_startWallMs = now.toMSecsSinceEpoch();
    m_startSentMs = m_startWallMs - static_cast<qint64>(m_options.historyMinutes) * 60000;
    for (auto &v : m_vehicles) {
        const qint64 firstWeekMs = m_startSentMs - m_shiftMs;
        // The cursor starts at the first fix at or after the replay's start once it is mapped back
        // into the demo week; earlier fixes are never sent.
        v->next = static_cast<std::size_t>(std::lower_bound(v->fixes.begin(), v->fixes.end(), firstWeekMs,
                                                            [](const FeedFix &f, qint64 t) { return f.timeMs < t; }) -
                                           v->fixes.begin());
        connectVehicle(*v);
    }
    m_timer.start(100);
}

void LiveFeeder::connectVehicle(Vehicle &v)
{
    // Removing this object's earlier connections stops the lambdas piling up on each reconnect and
    // stops abort's disconnected signal from scheduling another reconnect.
    v.socket.disconnect(this);
    v.socket.abort();
    v.answers.clear();
    // What was in flight is sent again: the server answers only what it stored.
    for (auto it = v.inFlight.rbegin(); it != v.inFlight.rend(); ++it)
        v.again.push_front(*it);
    v.inFlight.clear();
    connect(&v.socket, &QTcpSocket::connected, this, [&v] {
        if (!v.osmand)
            v.socket.write(nmeaSentence("PGID," + QByteArray::number(v.device)));
    });
    connect(&v.socket, &QTcpSocket::readyRead, this, [this, &v] { readAnswers(v); });
    connect(&v.socket, &QTcpSocket::disconnected, this,
            [this, &v] { QTimer::singleShot(2000, this, [this, &v] { connectVehicle(v); }); });
    v.socket.connectToHost(m_options.host, v.osmand ? m_options.osmandPort : m_options.nmeaPort);
}

void LiveFeeder::readAnswers(Vehicle &v)
{
    v.answers += v.socket.readAll();
    for (;;) {
        const qsizetype end = v.answers.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const qsizetype cl = v.answers.indexOf("Content-Length: ");
        // Content-Length counts only if it lies inside this response's header; 16 is the length of
        // "Content-Length: ", and a missing header means an empty body.
        const qsizetype length =
            cl >= 0 && cl < end ? v.answers.mid(cl + 16, v.answers.indexOf('\r', cl) - cl - 16).toLongLong() : 0;
        // Waits for the complete body before consuming, so a response split over reads is parsed
        // once it has fully arrived.
        if (v.answers.size() < end + 4 + length)
            break;
        // The three status digits follow the nine-character "HTTP/1.1 " prefix.
        const int status = v.answers.mid(9, 3).toInt();
        v.answers.remove(0, end + 4 + length);
        if (v.inFlight.empty())
            continue;
        const std::size_t fix = v.inFlight.front();
        v.inFlight.pop_front();
        // Statuses other than 200, 429 and 503 drop the fix without a retry.
        if (status == 200)
            ++m_acknowledged;
        else if (status == 429 || status == 503)
            v.again.push_back(fix);
    }
}

void LiveFeeder::tick()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Replay time runs from the start point at `speed` times wall time but is capped at now: with
    // speed 60 and 120 minutes of history, it reaches now after two wall minutes and then follows
    // the clock.
    const qint64 replay =
        std::min(now, m_startSentMs + static_cast<qint64>(static_cast<double>(now - m_startWallMs) * m_options.speed));
    for (auto &v : m_vehicles)
        pump(*v, replay, now);
}

void LiveFeeder::pump(Vehicle &v, qint64 replayMs, qint64 nowMs)
{
    if (v.socket.state() != QAbstractSocket::ConnectedState)
        return;
    // The window restarts once a full second has passed since it opened, not on fixed second
    // boundaries.
    if (nowMs - v.secondMs >= 1000) {
        v.secondMs = nowMs;
        v.inSecond = 0;
    }
    QByteArray out;
    while (v.inSecond < m_options.maxPerSecond && (!v.osmand || v.inFlight.size() < kMaxInFlight)) {
        std::size_t fix;
        // Refused and requeued fixes go ahead of new ones, and they are sent even when their time
        // is well past.
        if (!v.again.empty()) {
            fix = v.again.front();
            v.again.pop_front();
        } else if (v.next < v.fixes.size() && v.fixes[v.next].timeMs + m_shiftMs <= replayMs) {
            fix = v.next++;
        } else {
            break;
        }
        const FeedFix &f = v.fixes[fix];
        const qint64 sentMs = f.timeMs + m_shiftMs;
        if (v.osmand) {
            // All requests of one tick are joined into a single write and pipelined on the
            // keep-alive connection.
            out += "GET /?id=" + QByteArray::number(v.device) + "&timestamp=" + QByteArray::number(sentMs / 1000) +
                "&lat=" + QByteArray::number(f.lat, 'f', 6) + "&lon=" + QByteArray::number(f.lon, 'f', 6) +
                "&speed=" + QByteArray::number(f.speedKmh / 1.852, 'f', 1) +
                "&bearing=" + QByteArray::number(f.course, 'f', 1) + " HTTP/1.1\r\nHost: kestrava\r\n\r\n";
            v.inFlight.push_back(fix);
        } else {
            out += rmc(sentMs, f);
        }
        ++v.inSecond;
        // Counts resent fixes as well, so sent can exceed the number of distinct fixes.
        ++m_sent;
    }
    if (!out.isEmpty())
        v.socket.write(out);
}

} // namespace demo
