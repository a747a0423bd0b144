// The live protocols' decoders on their own: HTTP framing with its limits,
// the three OsmAnd request forms, NMEA login and sentences.
#include "intake/http_request.h"
#include "intake/nmea_session.h"
#include "intake/osmand_decoder.h"

#include <QTest>

#include <string>

using namespace kestrava;

// Qt runs each slot named with a _data suffix first to build a table of rows, then calls the slot
// of the same name once per row. The slot reads the row's columns with QFETCH, so each test below
// checks one decoder against many inputs.
class LiveDecodersTest : public QObject {
    Q_OBJECT
private slots:
    void httpFraming_data();
    void httpFraming();
    void pipelinedRequests();
    void osmAnd_data();
    void osmAnd();
    void nmeaLines();
};

namespace {

// Serves both as the decoders' current time and as the base for ranges(). Rows that carry no
// timestamp therefore expect exactly this value.
constexpr std::int64_t kNow = 1700000000000LL; // 2023-11-14T22:13:20Z

// Every field except latestMs keeps its default. Times more than one minute past kNow are then out
// of range, which the "time in the future" row and the 2033 RMC sentence rely on.
PositionRanges ranges()
{
    PositionRanges r;
    r.latestMs = kNow + 60000;
    return r;
}

// Builds a full NMEA sentence from its body. The checksum is the XOR of every body byte, written
// as two uppercase hex digits. For example, the body "A" (0x41) gives "$A*41".
std::string withChecksum(const std::string &body)
{
    // The sum is an unsigned char, so the XOR stays within 8 bits and always prints as two hex
    // digits.
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    // Two digits plus the terminator fit in four bytes, because a sum of at most 255 never needs
    // more than two.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "$" + body + "*" + hex;
}

} // namespace

void LiveDecodersTest::httpFraming_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state"); // 0 incomplete, 1 complete, 2 failed
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<QByteArray>("body");

    // 9000 bytes is more than 8 KiB. A header line built from it exceeds the header limit whether
    // or not the blank line that ends the headers ever arrives.
    const QByteArray big(9000, 'a');
    QTest::newRow("get") << QByteArray("GET /?id=1 HTTP/1.1\r\nHost: x\r\n\r\n") << 1 << 0 << true << QByteArray();
    QTest::newRow("bare LF lines") << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << 1 << 0 << true << QByteArray();
    QTest::newRow("headers not ended") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << 0 << 0 << true << QByteArray();
    QTest::newRow("body not all here") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nid=1") << 0 << 0
                                       << true << QByteArray();
    QTest::newRow("form body") << QByteArray("POST / HTTP/1.1\r\ncontent-length: 4\r\n\r\nid=1") << 1 << 0 << true
                               << QByteArray("id=1");
    QTest::newRow("HTTP/1.0 closes") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 1 << 0 << false << QByteArray();
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") << 1 << 0
                                         << true << QByteArray();
    QTest::newRow("Connection: close") << QByteArray("GET / HTTP/1.1\r\nConnection: close\r\n\r\n") << 1 << 0 << false
                                       << QByteArray();
    // Without the closing blank line the parser must still fail with 431. It must not wait for
    // more bytes, so the limit applies to data that is still arriving.
    QTest::newRow("headers over 8 KiB, unfinished")
        << ("GET / HTTP/1.1\r\nX: " + big) << 2 << 431 << true << QByteArray();
    QTest::newRow("headers over 8 KiB, finished")
        << ("GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n") << 2 << 431 << true << QByteArray();
    // 65537 is 64 KiB plus one. The request is refused from the header alone, before any body
    // bytes exist.
    QTest::newRow("body over 64 KiB") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n") << 2 << 413
                                      << true << QByteArray();
    // This length does not fit in any integer type, so it must give 413 and must not wrap to a
    // small or negative size.
    QTest::newRow("huge Content-Length") << QByteArray(
                                                "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n")
                                         << 2 << 413 << true << QByteArray();
    QTest::newRow("negative Content-Length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 2 << 400 << true << QByteArray();
    // Two Content-Length headers that disagree are rejected with 400, even though the body "ab"
    // would satisfy the larger one.
    QTest::newRow("two different lengths")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab") << 2 << 400 << true
        << QByteArray();
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << 2 << 501 << true
                             << QByteArray();
    QTest::newRow("other method") << QByteArray("PUT / HTTP/1.1\r\n\r\n") << 2 << 405 << true << QByteArray();
    QTest::newRow("bad request line") << QByteArray("GET /\r\n\r\n") << 2 << 400 << true << QByteArray();
    QTest::newRow("other version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 2 << 505 << true << QByteArray();
    QTest::newRow("header without colon")
        << QByteArray("GET / HTTP/1.1\r\nHost x\r\n\r\n") << 2 << 400 << true << QByteArray();
}

// status is checked only for failed parses. keepAlive, body and consumed are checked only for
// complete ones. Incomplete rows just assert the state.
void LiveDecodersTest::httpFraming()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, status);
    QFETCH(bool, keepAlive);
    QFETCH(QByteArray, body);
    // The QByteArray is viewed through a string_view with no copy. Its bytes stay alive for the
    // whole call because bytes is a local.
    const HttpParse p = parseHttpRequest(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // The state is cast to int to compare it with the table's codes: 0 incomplete, 1 complete, 2
    // failed.
    QCOMPARE(static_cast<int>(p.state), state);
    if (state == 2)
        QCOMPARE(p.status, status);
    if (state == 1) {
        QCOMPARE(p.request.keepAlive, keepAlive);
        QCOMPARE(QByteArray(p.request.body.data(), static_cast<qsizetype>(p.request.body.size())), body);
        // No table row has bytes after its request, so a complete parse must consume the whole
        // input.
        QCOMPARE(p.consumed, static_cast<std::size_t>(bytes.size()));
    }
}

// Two requests sent back to back, followed by the start of a third ("GET"). Each parse must stop
// exactly at its own request's end, so that the rest can be parsed next.
void LiveDecodersTest::pipelinedRequests()
{
    const std::string two = "GET /?id=1 HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET";
    HttpParse p = parseHttpRequest(two);
    QCOMPARE(p.state, HttpParse::State::Complete);
    QCOMPARE(std::string(p.request.target), std::string("/?id=1"));
    // The second parse starts where the first one's consumed count ends. That is the POST, whose
    // Content-Length of 3 takes "abc" as its body and leaves "GET" unread.
    p = parseHttpRequest(std::string_view(two).substr(p.consumed));
    QCOMPARE(p.state, HttpParse::State::Complete);
    QCOMPARE(std::string(p.request.body), std::string("abc"));
    QCOMPARE(std::string_view(two).substr(two.size() - 3), std::string_view("GET"));
}

// badField names the field the decoder must reject; empty means the row decodes. When it is set,
// osmAnd returns before reading the id, time, position, speed and valid columns, so those values
// are never compared.
void LiveDecodersTest::osmAnd_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("badField"); // empty: decoded
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<qint64>("timeMs");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("speedKmh"); // -1: unknown
    QTest::addColumn<int>("valid");

    const QByteArray none;
    // Speed in the query is in knots: 10 knots × 1.852 gives 18.52 km/h. A seconds timestamp is
    // scaled by 1000 to milliseconds.
    QTest::newRow("query, Unix seconds, knots")
        << QByteArray("GET") << QByteArray("/?id=123456&lat=55.75&lon=37.62&timestamp=1700000000&speed=10&bearing=90")
        << none << none << none << QByteArray("123456") << qint64(1700000000000) << 55.75 << 37.62 << 18.52 << 1;
    // A 13-digit timestamp is taken as milliseconds unchanged. deviceid is accepted in place of
    // id, and with no speed the speed is unknown.
    QTest::newRow("query, milliseconds, deviceid")
        << QByteArray("GET") << QByteArray("/?deviceid=abc&lat=-33.9&lon=151.2&timestamp=1699999999500") << none << none
        << none << QByteArray("abc") << qint64(1699999999500) << -33.9 << 151.2 << -1.0 << 1;
    // location carries "lat,lon" as one field. The ISO time 22:00:00Z is 800 s before kNow
    // (22:13:20), giving 1699999200000. valid=false gives 0.
    QTest::newRow("query, ISO time, location, invalid")
        << QByteArray("GET") << QByteArray("/?id=7&location=10.5,20.25&timestamp=2023-11-14T22:00:00Z&valid=false")
        << none << none << none << QByteArray("7") << qint64(1699999200000) << 10.5 << 20.25 << -1.0 << 0;
    // %20 decodes to a space and %2B to "+". With no timestamp the fix is dated kNow.
    QTest::newRow("query, percent-encoded id, no time: now")
        << QByteArray("GET") << QByteArray("/?id=ph%20one%2B1&lat=1&lon=2") << none << none << none
        << QByteArray("ph one+1") << qint64(kNow) << 1.0 << 2.0 << -1.0 << 1;
    // The form body's trailing CRLF and the unknown batt field do not cause a rejection. speed=0
    // stays a known 0.
    QTest::newRow("form") << QByteArray("POST") << QByteArray("/") << QByteArray("application/x-www-form-urlencoded")
                          << QByteArray("id=42&lat=48.1&lon=11.5&timestamp=1700000000&speed=0&batt=87.5\r\n") << none
                          << QByteArray("42") << qint64(1700000000000) << 48.1 << 11.5 << 0.0 << 1;
    // JSON speed is in m/s: 10 × 3.6 gives 36 km/h. The timestamp 22:13:00.000Z is 20 s before
    // kNow, giving 1699999980000.
    QTest::newRow("JSON, m/s") << QByteArray("POST") << QByteArray("/") << QByteArray("application/json")
                               << QByteArray(R"({"location":{"timestamp":"2023-11-14T22:13:00.000Z","coords":)"
                                             R"({"latitude":59.9,"longitude":30.3,"speed":10,"heading":-1,)"
                                             R"("altitude":12,"accuracy":5},"is_moving":true,)"
                                             R"("battery":{"level":0.8}},"device_id":"android-77"})")
                               << none << QByteArray("android-77") << qint64(1699999980000) << 59.9 << 30.3 << 36.0
                               << 1;
    // The body is detected as JSON by its content even though the content type says text/plain. A
    // speed of -1 means unknown.
    QTest::newRow("JSON by content, speed -1")
        << QByteArray("POST") << QByteArray("/") << QByteArray("text/plain")
        << QByteArray(R"({"location":{"coords":{"latitude":1,"longitude":2,"speed":-1}},"device_id":"9"})") << none
        << QByteArray("9") << qint64(kNow) << 1.0 << 2.0 << -1.0 << 1;
    QTest::newRow("missing id") << QByteArray("GET") << QByteArray("/?lat=1&lon=2") << none << none << QByteArray("id")
                                << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("missing lon") << QByteArray("GET") << QByteArray("/?id=1&lat=1") << none << none << QByteArray("lon")
                                 << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("lat out of range") << QByteArray("GET") << QByteArray("/?id=1&lat=91&lon=2") << none << none
                                      << QByteArray("lat") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("lat not a number") << QByteArray("GET") << QByteArray("/?id=1&lat=nan&lon=2") << none << none
                                      << QByteArray("lat") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("bad location") << QByteArray("GET") << QByteArray("/?id=1&location=12") << none << none
                                  << QByteArray("location") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("time in the future") << QByteArray("GET") << QByteArray("/?id=1&lat=1&lon=2&timestamp=1800000000")
                                        << none << none << QByteArray("timestamp") << none << qint64(0) << 0.0 << 0.0
                                        << 0.0 << 0;
    QTest::newRow("time before 1990") << QByteArray("GET") << QByteArray("/?id=1&lat=1&lon=2&timestamp=1000") << none
                                      << none << QByteArray("timestamp") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("speed over the range") << QByteArray("GET") << QByteArray("/?id=1&lat=1&lon=2&speed=900") << none
                                          << none << QByteArray("speed") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("negative speed") << QByteArray("GET") << QByteArray("/?id=1&lat=1&lon=2&speed=-3") << none << none
                                    << QByteArray("speed") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("bearing off the compass")
        << QByteArray("GET") << QByteArray("/?id=1&lat=1&lon=2&bearing=400") << none << none << QByteArray("bearing")
        << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("valid neither true nor false")
        << QByteArray("GET") << QByteArray("/?id=1&lat=1&lon=2&valid=maybe") << none << none << QByteArray("valid")
        << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    // An id of 129 characters is rejected and named as the bad field.
    QTest::newRow("id too long") << QByteArray("GET") << ("/?lat=1&lon=2&id=" + QByteArray(129, 'x')) << none << none
                                 << QByteArray("id") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("JSON not an object") << QByteArray("POST") << QByteArray("/") << QByteArray("application/json")
                                        << QByteArray("[1,2]") << QByteArray("body") << none << qint64(0) << 0.0 << 0.0
                                        << 0.0 << 0;
    // For JSON bodies the bad field is reported as a dotted path. A latitude given as a string is
    // refused, not converted.
    QTest::newRow("JSON latitude as text")
        << QByteArray("POST") << QByteArray("/") << QByteArray("application/json")
        << QByteArray(R"({"location":{"coords":{"latitude":"1","longitude":2}},"device_id":"9"})")
        << QByteArray("location.coords.latitude") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("JSON without device") << QByteArray("POST") << QByteArray("/") << QByteArray("application/json")
                                         << QByteArray(R"({"location":{"coords":{"latitude":1,"longitude":2}}})")
                                         << QByteArray("device_id") << none << qint64(0) << 0.0 << 0.0 << 0.0 << 0;
}

void LiveDecodersTest::osmAnd()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, badField);
    // The request's string_views point into the fetched QByteArrays. Those arrays live until the
    // slot returns, so the views stay valid through decodeOsmAnd.
    HttpRequest r;
    r.method = std::string_view(method.constData(), static_cast<std::size_t>(method.size()));
    r.target = std::string_view(target.constData(), static_cast<std::size_t>(target.size()));
    r.contentType = std::string_view(contentType.constData(), static_cast<std::size_t>(contentType.size()));
    r.body = std::string_view(body.constData(), static_cast<std::size_t>(body.size()));
    const OsmAndDecode d = decodeOsmAnd(r, ranges(), kNow);
    QCOMPARE(QByteArray::fromStdString(d.badField), badField);
    // ok must be true exactly when no bad field is named, so a row cannot pass with a field
    // silently dropped.
    QCOMPARE(d.ok, badField.isEmpty());
    if (!d.ok)
        return;
    QFETCH(QByteArray, id);
    QFETCH(qint64, timeMs);
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(double, speedKmh);
    QFETCH(int, valid);
    QCOMPARE(QByteArray::fromStdString(d.deviceId), id);
    QCOMPARE(d.position.timeMs, timeMs);
    QCOMPARE(d.position.lat, lat);
    QCOMPARE(d.position.lon, lon);
    // A negative expected speed asks for an unknown speed, checked with known(). Known speeds use
    // a 1e-9 tolerance because unit conversion can leave rounding error.
    if (speedKmh < 0)
        QVERIFY(!known(d.position.speed));
    else
        QVERIFY(qAbs(d.position.speed - speedKmh) < 1e-9);
    QCOMPARE(int(d.position.valid), valid);
}

void LiveDecodersTest::nmeaLines()
{
    NmeaSession s;
    const PositionRanges r = ranges();
    // 22:13:20 on 14.11.23 is kNow. 5545.000 N is 55 + 45/60 = 55.75°, and 03737.200 E is 37 +
    // 37.2/60 = 37.62°. 10 knots is 18.52 km/h.
    const std::string rmc = withChecksum("GPRMC,221320,A,5545.000,N,03737.200,E,10.0,90.0,141123,,");
    // Before the login a position names no device.
    QCOMPARE(s.take(rmc, r), NmeaSession::Kind::Bad);
    // A PGID with no device id is not a login.
    QCOMPARE(s.take(withChecksum("PGID"), r), NmeaSession::Kind::Bad);
    QCOMPARE(s.take("$PGID,123456*0F", r), NmeaSession::Kind::Bad); // wrong checksum
    // Only a PGID with an id and a matching checksum logs in. The session keeps the id for every
    // later fix.
    QCOMPARE(s.take(withChecksum("PGID,123456"), r), NmeaSession::Kind::Login);
    QCOMPARE(s.deviceId(), std::string("123456"));

    QCOMPARE(s.take(rmc, r), NmeaSession::Kind::Fix);
    QCOMPARE(s.position().timeMs, kNow);
    QVERIFY(qAbs(s.position().lat - 55.75) < 1e-9);
    QVERIFY(qAbs(s.position().lon - 37.62) < 1e-9);
    QVERIFY(qAbs(s.position().speed - 18.52) < 1e-9);

    std::string corrupt = rmc;
    // Index 10 is a digit of the time field. Changing it leaves the checksum stale, so the
    // sentence must be rejected.
    corrupt[10] = '9';
    QCOMPARE(s.take(corrupt, r), NmeaSession::Kind::Bad);
    // Cutting the last three characters removes "*HH". A sentence without a checksum is rejected,
    // not accepted unchecked.
    QCOMPARE(s.take(rmc.substr(0, rmc.size() - 3), r), NmeaSession::Kind::Bad); // no checksum

    // GGA of the same second adds the altitude to the RMC fix; of a later second it is dated by the RMC.
    QCOMPARE(s.take(withChecksum("GPGGA,221320,5545.000,N,03737.200,E,1,08,0.9,150.5,M,,,,"), r),
             NmeaSession::Kind::Fix);
    // The GGA has the same second as the RMC, so it merges into that fix. The time and the RMC
    // speed are kept and the altitude is added.
    QCOMPARE(s.position().timeMs, kNow);
    QCOMPARE(s.position().altitude, 150.5);
    QVERIFY(qAbs(s.position().speed - 18.52) < 1e-9);
    // The "GN" talker is accepted too. This GGA is 10 s after the RMC, so it is dated with the
    // RMC's day as kNow + 10000. It carries no speed, so the speed becomes unknown.
    QCOMPARE(s.take(withChecksum("GNGGA,221330,5546.000,N,03737.200,E,1,08,0.9,151,M,,,,"), r), NmeaSession::Kind::Fix);
    QCOMPARE(s.position().timeMs, kNow + 10000);
    QVERIFY(!known(s.position().speed));

    // VTG is a valid, checksummed sentence that yields no fix, so it is Ignored, not Bad.
    QCOMPARE(s.take(withChecksum("GPVTG,90.0,T,,M,10.0,N,18.5,K"), r), NmeaSession::Kind::Ignored);
    QCOMPARE(s.take(withChecksum("GNRMC,221320,A,9545.000,N,03737.200,E,10.0,90.0,141123,,"), r),
             NmeaSession::Kind::Bad); // latitude over 90
    QCOMPARE(s.take(withChecksum("GPRMC,221320,A,5545.000,N,03737.200,E,10.0,90.0,141133,,"), r),
             NmeaSession::Kind::Bad); // 2033: in the future
    // 600 bytes with no "$" and no checksum are rejected as Bad.
    QCOMPARE(s.take(std::string(600, 'A'), r), NmeaSession::Kind::Bad);

    // A new session has no date from an RMC. A GGA carries only a time of day, so it cannot be
    // dated and is Bad even after a login.
    NmeaSession fresh;
    QCOMPARE(fresh.take(withChecksum("PGID,9"), r), NmeaSession::Kind::Login);
    QCOMPARE(fresh.take(withChecksum("GPGGA,221330,5546.000,N,03737.200,E,1,08,0.9,151,M,,,,"), r),
             NmeaSession::Kind::Bad); // no date yet
}

QTEST_GUILESS_MAIN(LiveDecodersTest)
#include "test_live_decoders.moc"
