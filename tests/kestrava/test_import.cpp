// kestrava import: real logs when the real test data is present, and bad input of
// every format, checked in the store the command wrote.
#include "core/store.h"
#include "tests/support/private_bus.h"
#include "tests/support/shared_data.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using namespace kestrava;
using namespace kestrava::test;

// Each test writes its input to the bus's temp folder, imports it through the CLI, and reads the
// result from the store or straight from its SQLite file. Device numbers from m_nextDevice keep
// the tests apart.
class ImportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void realLogs_data();
    void realLogs();
    void badInput_data();
    void badInput();
    void timeOrder_data();
    void timeOrder();
    void reimportCountsReplaced();
    void longValuesQuotedShort();
    void directoryNamedLikeALog();
    void privateDatabase();
    void noFolderCreatedOnRequest();
    void unknownVehicle();
    void realGpxComputesStops();
    void storedRecordsHaveNoPadding();
    void cliTablesEscapeNames_data();
    void cliTablesEscapeNames();

private:
    // Returns the path, or an empty string when the file cannot be opened.
    QString write(const QString &name, const QByteArray &content);
    // Returns -1 when the store cannot be opened; no expected count is negative.
    std::int64_t storedPositions(int device);
    // Returns an empty list, not an error, when the store cannot be opened.
    std::vector<Position> positions(int device);
    // Rows of position_blocks of the device, and the fewest positions in one.
    std::pair<int, int> blocks(int device);
    // Adds a vehicle for the next device number to group imports; returns -1 if the CLI fails.
    int newDevice();

    PrivateBus m_bus;
    int m_nextDevice = 1;
};

void ImportTest::initTestCase()
{
    QVERIFY(m_bus.start());
    // Every vehicle in these tests joins this group.
    QCOMPARE(m_bus.runCli({"group", "add", "--file-id", "imports", "--name", "Imports"}), 0);
}

QString ImportTest::write(const QString &name, const QByteArray &content)
{
    QString path = m_bus.tempPath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(content);
    return path;
}

std::int64_t ImportTest::storedPositions(int device)
{
    QString err;
    const auto store = Store::open(m_bus.databasePath(), Store::Mode::ReadOnly, &err);
    if (!store)
        return -1;
    std::vector<Position> all;
    store->readPositions(device, INT64_MIN, INT64_MAX, all);
    return static_cast<std::int64_t>(all.size());
}

std::vector<Position> ImportTest::positions(int device)
{
    QString err;
    std::vector<Position> all;
    if (const auto store = Store::open(m_bus.databasePath(), Store::Mode::ReadOnly, &err))
        store->readPositions(device, INT64_MIN, INT64_MAX, all);
    return all;
}

std::pair<int, int> ImportTest::blocks(int device)
{
    sqlite3 *db = nullptr;
    // Stays at -1, -1 when the database cannot be opened or the query returns no row.
    std::pair<int, int> out{-1, -1};
    if (sqlite3_open_v2(m_bus.databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        // count(*) counts the device's block rows. min(count) is the smallest count column among
        // them; it is NULL when there are none, and sqlite3_column_int reads that as 0.
        sqlite3_prepare_v2(db, "SELECT count(*), min(count) FROM position_blocks WHERE device = ?1", -1, &s, nullptr);
        sqlite3_bind_int(s, 1, device);
        if (sqlite3_step(s) == SQLITE_ROW)
            out = {sqlite3_column_int(s, 0), sqlite3_column_int(s, 1)};
        sqlite3_finalize(s);
    }
    // Closing runs even after a failed open, which can still hand back a handle; closing a null
    // handle does nothing.
    sqlite3_close(db);
    return out;
}

int ImportTest::newDevice()
{
    const int device = m_nextDevice++;
    if (m_bus.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "imports"}) != 0)
        return -1;
    return device;
}

void ImportTest::realLogs_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("positions");
    // The format name that import prints in its summary.
    QTest::addColumn<QString>("format");
    QTest::newRow("GPX 1.0, 1 Hz drive") << "dg100.gpx" << 12027 << "gpx";
    QTest::newRow("GPX with fix none and milliseconds") << "sbn-v13.gpx" << 3453 << "gpx";
    QTest::newRow("NMEA RMC+GGA") << "dg100_fromgpx.nmea" << 12027 << "nmea";
}

void ImportTest::realLogs()
{
    QFETCH(QString, file);
    QFETCH(int, positions);
    QFETCH(QString, format);
    // sharedDataPath gives a prefix ending in tracks/, and the file name is appended to it.
    const QString path = QString::fromStdString(polytrace::test::sharedDataPath("tracks/")) + file;
    if (!QFile::exists(path))
        QSKIP(qPrintable(QStringLiteral("%1 absent (set POLYTRACE_SHARED_DATA)").arg(path)));
    // Uses m_nextDevice directly, so a failed vehicle add fails this test through QCOMPARE.
    const int device = m_nextDevice++;
    QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "imports"}), 0);
    QString out, err;
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device), path}, &out, &err), 0);
    // On a first import every position is new, with nothing replaced, repeated or bad. Both %2
    // places take the positions count.
    QVERIFY2(out.contains(QStringLiteral("%1, %2 positions stored (%2 new, 0 replaced), 0 repeated times, 0 bad lines")
                              .arg(format)
                              .arg(positions)),
             qPrintable(out + err));
    QCOMPARE(storedPositions(device), positions);

    // The same file again replaces, never duplicates, and says so.
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device), path}, &out), 0);
    // The second import has the same times, so all of them are replaced, none are new, and the
    // stored count stays the same.
    QVERIFY2(out.contains(QStringLiteral("%1 positions stored (0 new, %1 replaced)").arg(positions)), qPrintable(out));
    QCOMPARE(storedPositions(device), positions);
}

// An NMEA sentence with its checksum.
static QByteArray sentence(const QByteArray &body)
{
    // XOR of every byte between $ and *, as NMEA 0183 checksums are computed. It is written as two
    // uppercase hex digits, so 0x0A gives 0A.
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\n";
}

void ImportTest::badInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // Passes --strict, which makes one bad line fail the whole file.
    QTest::addColumn<bool>("strict");
    QTest::addColumn<int>("exitCode");
    // Positions expected in the store afterwards.
    QTest::addColumn<int>("stored");
    // Each message must appear somewhere in stderr; other text may appear too.
    QTest::addColumn<QStringList>("messages");

    // Eleven columns, so the short line below is reported as 3 fields against 11.
    const QByteArray header = "time,lon,lat,speed,course,altitude,valid,satellites,gsm,power,inputs\n";
    const QByteArray good = "2010-08-30T08:00:00Z,37.6,55.75,10,90,150,1,9,20,12.6,00000000\n";
    QTest::newRow("csv: bad lines skipped, numbered")
        << "bad.csv"
        << header + good + "2010-08-30T08:00:01Z,abc,55.75,10,90,150,1,9,20,12.6,00000000\n" +
            "2010-13-30T08:00:02Z,37.6,55.75,10,90,150,1,9,20,12.6,00000000\n" +
            "2010-08-30T08:00:03Z,37.6,55.75,10,90,150,1,9,40,12.6,00000000\n" +
            "2010-08-30T08:00:04Z,37.6,55.75,10,90,150,1,9,20,12.6,0000000x\n" + "2010-08-30T08:00:05Z,37.6,55.75\n" +
            "\"2010-08-30T08:00:06Z\",\"37.6\",55.75,10,90,150,1,9,20,12.6,00000001\n"
        << false << 0 << 2
        << QStringList{"line 3: bad longitude", "line 4: bad time", "line 5: bad gsm level", "line 6: bad inputs",
                       "line 7: 3 fields, header has 11"};
    // Latitude 95 is out of range. With --strict the good line is not kept either, and the exit
    // code is 1.
    QTest::newRow("csv: strict fails whole file")
        << "strict.csv" << header + good + "2010-08-30T08:00:01Z,37.6,95,10,90,150,1,9,20,12.6,00000000\n"
        << true << 1 << 0 << QStringList{"line 3: bad latitude", "nothing imported"};
    // A header without time, lon and lat columns fails the file before any data line is read.
    QTest::newRow("csv: header without position") << "nohead.csv" << QByteArray("when,x,y\n1,2,3\n") << false << 1 << 0
                                                  << QStringList{"header lacks time, lon or lat"};
    // A quote that never closes loses only that line: exit code 0, one position stored.
    QTest::newRow("csv: unterminated quote") << "quote.csv" << header + good + "\"2010-08-30T08:00:01Z,37.6\n"
                                             << false << 0 << 1 << QStringList{"line 3: unterminated quoted field"};

    // Opens trk and trkseg but closes nothing; each row appends its own closing tags, or none.
    const QByteArray gpxHead =
        "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    const QByteArray pt1 = "<trkpt lat=\"55.75\" lon=\"37.6\"><time>2010-08-30T08:00:00Z</time></trkpt>\n";
    const QByteArray pt2 = "<trkpt lat=\"55.7501\" lon=\"37.6\"><time>2010-08-30T08:00:10Z</time></trkpt>\n";
    // The third point is never closed and the document ends early. Two good points had already
    // parsed, yet 0 are stored: an XML error rolls back the whole file.
    QTest::newRow("gpx: broken XML rolls back everything")
        << "broken.gpx"
        << gpxHead + pt1 + pt2 + "<trkpt lat=\"55.7\" lon=\"37.6\"><time>2010-08-30T08:00:20Z</time>\n</trkseg>"
        << false << 1 << 0 << QStringList{"import failed, nothing imported"};
    QTest::newRow("gpx: points without time or position")
        << "partial.gpx"
        << gpxHead + pt1 +
            "<trkpt lat=\"55.75\" lon=\"37.6\"></trkpt>\n<trkpt lat=\"95\" "
            "lon=\"37.6\"><time>2010-08-30T08:00:05Z</time></trkpt>\n" +
            pt2 + "</trkseg></trk></gpx>\n"
        << false << 0 << 2
        << QStringList{"line 4: track point without time", "line 5: track point without a valid lat/lon"};
    QTest::newRow("gpx 1.1: BOM, comment, CDATA, entities, extensions")
        << "rich.gpx"
        << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- written by hand -->\n"
                      "<gpx version=\"1.1\" creator=\"a &amp; b\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
                      "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/"
                      "v2\"><metadata><time>2010-08-30T07:00:00Z</time></metadata>"
                      "<trk><name><![CDATA[Поездка <1>]]></name><trkseg>\n"
                      "<trkpt lat='55.75' lon=\"37.6\"><time><![CDATA[2010-08-30T08:00:00Z]]></time>"
                      "<extensions><gpxtpx:TrackPointExtension><gpxtpx:speed>10</gpxtpx:speed></"
                      "gpxtpx:TrackPointExtension></extensions></trkpt>\n"
                      "<trkpt lat=\"55.7501\" "
                      "lon=\"37.6\"><time>2010-08-30T08:00:10+00:00</time><sat>0</sat><fix>none</fix></trkpt>\n"
                      "<trkpt lat=\"55.7502\" lon=\"37.6\"/>\n"
                      "</trkseg></trk></gpx>\n")
        << false << 0 << 2 << QStringList{"line 6: track point without time"};
    // A <gpx/> after the closed document fails the whole file.
    QTest::newRow("gpx: second root element") << "tworoots.gpx" << gpxHead + pt1 + "</trkseg></trk></gpx>\n<gpx/>\n"
                                              << false << 1 << 0 << QStringList{"a second root element"};
    // &nbsp; is not one of XML's predefined entities and no DTD declares it, so the document
    // fails.
    QTest::newRow("gpx: unknown entity") << "entity.gpx"
                                         << gpxHead +
            "<trkpt lat=\"55.75\" lon=\"37.6\"><time>&nbsp;</time></trkpt></trkseg></trk></gpx>"
                                         << false << 1 << 0 << QStringList{"bad entity reference"};
    // Well-formed XML whose root is not gpx.
    QTest::newRow("gpx: not GPX at all") << "other.gpx" << QByteArray("<?xml version=\"1.0\"?><kml/>") << false << 1
                                         << 0 << QStringList{"not a GPX document"};

    // Good sentences for the rows below; rmc and gga share one time, and rmc2 is two seconds
    // later.
    const QByteArray rmc = "$GPRMC,180430.000,A,4529.494,N,07741.782,W,1.73,0.00,140220,,*14\n";
    const QByteArray gga = "$GPGGA,180430.000,4529.494,N,07741.782,W,1,00,0.0,296.000,M,0.0,M,,*76\n";
    const QByteArray rmc2 = "$GPRMC,180432.000,A,4529.485,N,07741.786,W,2.38,0.00,140220,,*1E\n";
    QTest::newRow("nmea: bad checksums counted")
        << "bad.nmea"
        << rmc + gga + "$GPRMC,180431.000,A,4529.490,N,07741.784,W,1.73,0.00,140220,,*00\n" +
            "$GPRMC,180431.500,A,4529.490,N,07741.784,W,1.73,0.00,140220,,\n" + "garbage\n" + rmc2
        << false << 0 << 2
        << QStringList{"line 3: checksum mismatch", "line 4: missing checksum", "line 5: not an NMEA sentence"};
    // Two sentences with checksum 00 yield no position, and the import exits 1.
    QTest::newRow("nmea: only bad lines fails") << "allbad.nmea" << QByteArray("$GPRMC,1*00\n$GPGGA,2*00\n") << false
                                                << 1 << 0 << QStringList{"no usable position"};
    QTest::newRow("unknown format") << "mystery.bin" << QByteArray("\x01\x02\x03") << false << 1 << 0
                                    << QStringList{"unknown log format"};

    // No usable position fails, whatever the reason.
    QTest::newRow("empty nmea") << "empty.nmea" << QByteArray() << false << 1 << 0 << QStringList{"no usable position"};
    // Only whitespace lines, one ending in \r\n, give nothing to store.
    QTest::newRow("blank lines") << "blank.log" << QByteArray("\n\r\n  \n") << false << 1 << 0
                                 << QStringList{"no usable position"};
    QTest::newRow("csv: header only") << "header.csv" << header << false << 1 << 0 << QStringList{"no usable position"};
    // A gpx root with no namespace and no track.
    QTest::newRow("gpx: no track") << "none.gpx" << QByteArray("<gpx></gpx>") << false << 1 << 0
                                   << QStringList{"no usable position"};
    // A GGA line has no date, so without an earlier RMC it cannot be placed in time. Both lines
    // are bad, and the final message counts them.
    QTest::newRow("nmea: GGA without any RMC")
        << "ggaonly.nmea" << gga + sentence("GPGGA,180431.000,4529.494,N,07741.782,W,1,05,0.0,296.000,M,0.0,M,,")
        << false << 1 << 0
        << QStringList{"line 1: GGA without a date (no RMC before it)", "line 2: GGA without a date",
                       "no usable position (2 bad lines)"};

    // Values outside the documented ranges make the line bad.
    QTest::newRow("csv: out of range") << "ranges.csv"
                                       << header + good +
            "2010-08-30T08:00:01Z,37.6,55.75,1e300,90,150,1,9,20,12.6,00000000\n" +
            "2010-08-30T08:00:02Z,37.6,55.75,10,-720,150,1,9,20,12.6,00000000\n" +
            "1900-01-01T00:00:00Z,37.6,55.75,10,90,150,1,9,20,12.6,00000000\n" +
            "0000-01-01T00:00:00Z,37.6,55.75,10,90,150,1,9,20,12.6,00000000\n" +
            "9999-12-31T00:00:00Z,37.6,55.75,10,90,150,1,9,20,12.6,00000000\n" +
            "1989-12-31T23:59:59Z,37.6,55.75,10,90,150,1,9,20,12.6,00000000\n" +
            "2010-08-30T08:00:03Z,37.6,55.75,-0.5,360,150,1,9,20,12.6,00000000\n"
                                       << false << 0 << 1
                                       << QStringList{"line 3: speed 1e+300 km/h outside 0..1000",
                                                      "line 4: course -720 outside 0..360",
                                                      "line 5: time 1900-01-01T00:00:00Z before 1990",
                                                      "line 6: time (unix time -62167219200 s) before 1990",
                                                      "line 7: time 9999-12-31T00:00:00Z in the future",
                                                      "line 8: time 1989-12-31T23:59:59Z before 1990",
                                                      "line 9: bad speed"};
    QTest::newRow("gpx: out of range") << "ranges.gpx"
                                       << gpxHead + pt1 +
            "<trkpt lat=\"55.75\" lon=\"37.6\"><time>2010-08-30T08:00:05Z</time><course>-720</course></trkpt>\n" +
            "<trkpt lat=\"55.75\" lon=\"37.6\"><time>2010-08-30T08:00:06Z</time><speed>1e300</speed></trkpt>\n" +
            "<trkpt lat=\"55.75\" lon=\"37.6\"><time>1969-12-31T23:59:59Z</time></trkpt>\n" + pt2 +
            "</trkseg></trk></gpx>\n" << false
                                       << 0 << 2
                                       << QStringList{"line 4: course -720 outside 0..360",
                                                      "line 5: speed 3.6e+300 km/h outside",
                                                      "line 6: time 1969-12-31T23:59:59Z before 1990"};
    // The two-digit year 85 is read as 1985, which is before the cutoff, so only rmc2 is stored.
    QTest::newRow("nmea: date in 1985") << "old.nmea"
                                        << sentence("GPRMC,180430.000,A,4529.494,N,07741.782,W,1.73,0.00,140285,,") +
            rmc2 << false << 0 << 1 << QStringList{"line 1: time 1985-02-14T18:04:30Z before 1990"};

    // Errors name the real cause.
    QByteArray utf16("\xFF\xFE");
    // Each byte of an ASCII document followed by a zero byte, after the FF FE mark, gives
    // little-endian UTF-16.
    for (const char c : gpxHead + pt1 + "</trkseg></trk></gpx>\n")
        utf16.append(c).append('\0');
    QTest::newRow("gpx in UTF-16") << "wide.gpx" << utf16 << false << 1 << 0
                                   << QStringList{"UTF-16 text: save it as UTF-8"};
    // Lines that start with $ and use commas but are not NMEA. The message quotes the start of a
    // line so the real format can be seen.
    QTest::newRow("dash-cam log that only looks like NMEA")
        << "dashcam.log"
        << QByteArray("$V02,A,20200214180430,4529.494,N,07741.782,W,1.7,0.0\n$V02,A,20200214180431,4529.494,N,07741."
                      "782,W,1.7,0.0\n")
        << false << 1 << 0 << QStringList{"lines like '$V02,A,20200...' are not NMEA 0183 sentences"};
    // 300 nested <a> elements go past the depth limit of 256 named in the message.
    QTest::newRow("gpx: nested too deep") << "deep.gpx" << gpxHead + QByteArray("<a>").repeated(300) << false << 1 << 0
                                          << QStringList{"elements nested deeper than 256"};
}

void ImportTest::badInput()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, strict);
    QFETCH(int, exitCode);
    QFETCH(int, stored);
    QFETCH(QStringList, messages);
    const int device = m_nextDevice++;
    QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "imports"}), 0);
    QStringList args{"import", "--device", QString::number(device)};
    if (strict)
        args << "--strict";
    QString out, err;
    // The written path is appended after any --strict, so the file is always the last argument.
    QCOMPARE(m_bus.runCli(args << write(name, content), &out, &err), exitCode);
    for (const QString &m : messages)
        QVERIFY2(err.contains(m), qPrintable(QStringLiteral("expected '%1' in:\n%2").arg(m, err)));
    // The count is read from the store itself, so a rolled-back import shows 0 even when lines
    // parsed.
    QCOMPARE(storedPositions(device), stored);
}

// A drive east along a parallel, one point a second, written in several orders.
void ImportTest::timeOrder_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("points");
    // Times given more than once in the file, as reported by import.
    QTest::addColumn<int>("repeated");
    // Past the import's chunk of 65,536 positions, so chunks meet in the store.
    QTest::newRow("forward") << "forward" << 70000 << 0;
    // Each point is given twice: 140000 lines, 70000 positions and 70000 repeats.
    QTest::newRow("every point twice") << "twice" << 70000 << 70000;
    QTest::newRow("reversed") << "reversed" << 70000 << 0;
    QTest::newRow("reversed, every point twice") << "reversed twice" << 70000 << 70000;
    QTest::newRow("blocks of 1000 in reverse block order") << "shuffled" << 70000 << 0;
}

void ImportTest::timeOrder()
{
    QFETCH(QString, order);
    QFETCH(int, points);
    QFETCH(int, repeated);
    // seq holds point indices in file order. Point i is at t0 + i s and longitude 37.6 + 0.0002 i.
    std::vector<int> seq;
    for (int i = 0; i < points; ++i) {
        seq.push_back(i);
        // A duplicate goes right after its twin, and reversing keeps the two adjacent.
        if (order.endsWith(QLatin1String("twice")))
            seq.push_back(i);
    }
    if (order.startsWith(QLatin1String("reversed")))
        std::reverse(seq.begin(), seq.end());
    // The first pass reverses each full block of 1000. 70000 makes 70 blocks, so no block is
    // partial.
    if (order == QLatin1String("shuffled"))
        for (std::size_t b = 0; b + 1000 <= seq.size(); b += 1000)
            std::reverse(seq.begin() + static_cast<std::ptrdiff_t>(b),
                         seq.begin() + static_cast<std::ptrdiff_t>(b + 1000));
    if (order == QLatin1String("shuffled"))
        std::reverse(seq.begin(), seq.end()); // blocks in reverse order, each block forward again
    const QDateTime t0(QDate(2010, 8, 30), QTime(8, 0), Qt::UTC);
    // The gpx element has no xmlns, which the importer accepts.
    QByteArray gpx = "<gpx version=\"1.1\"><trk><trkseg>\n";
    // Longitude is written with six decimals and grows 0.0002 per second, so the course is due
    // east.
    for (const int i : seq)
        gpx += QStringLiteral("<trkpt lat=\"55.75\" lon=\"%1\"><time>%2</time></trkpt>\n")
                   .arg(37.6 + i * 0.0002, 0, 'f', 6)
                   .arg(t0.addSecs(i).toString(Qt::ISODate))
                   .toUtf8();
    gpx += "</trkseg></trk></gpx>\n";
    const int device = newDevice();
    QString out, err;
    // Spaces in the order become dashes in the file name.
    QCOMPARE(m_bus.runCli(
                 {"import", "--device", QString::number(device), write(QString(order).replace(' ', '-') + ".gpx", gpx)},
                 &out, &err),
             0);
    // Every position is new even when given twice, because repeats collapse into one position per
    // time.
    QVERIFY2(
        out.contains(
            QStringLiteral("%1 positions stored (%1 new, 0 replaced), %2 repeated times").arg(points).arg(repeated)),
        qPrintable(out + err));

    const std::vector<Position> stored = positions(device);
    // One position per distinct time. At 4096 positions per block, the block check that follows
    // expects (70000 + 4095) / 4096 = 18 rows.
    QCOMPARE(static_cast<int>(stored.size()), points);
    // Position k must be at t0 + k s, whatever order the file used.
    for (std::size_t k = 0; k < stored.size(); ++k)
        QCOMPARE(stored[k].timeMs, t0.addSecs(static_cast<qint64>(k)).toMSecsSinceEpoch());
    // Blocks stay full whatever the order: the fewest rows that can hold the points.
    QCOMPARE(blocks(device).first, (points + 4095) / 4096);
    // The vehicle drives east: courses derived from the time order, not the file's.
    const auto east = std::count_if(stored.begin(), stored.end(),
                                    [](const Position &p) { return known(p.course) && std::fabs(p.course - 90) < 1; });
    // Allows one position without an eastward course.
    QVERIFY2(east >= points - 1, qPrintable(QStringLiteral("%1 of %2 eastward").arg(east).arg(points)));
}

void ImportTest::reimportCountsReplaced()
{
    // A minimal CSV header with only the three required columns.
    const QByteArray header = "time,lon,lat\n";
    const int device = newDevice();
    QString out;
    QCOMPARE(m_bus.runCli(
                 {"import", "--device", QString::number(device),
                  write("first.csv", header + "2010-08-30T08:00:00Z,37.6,55.75\n2010-08-30T08:00:01Z,37.6,55.75\n")},
                 &out),
             0);
    QVERIFY2(out.contains("2 positions stored (2 new, 0 replaced), 0 repeated times"), qPrintable(out));
    // One time stored before, one new, one given twice in the file.
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device),
                           write("second.csv",
                                 header +
                                     "2010-08-30T08:00:01Z,37.7,55.75\n2010-08-30T08:00:02Z,37.6,55.75\n"
                                     "2010-08-30T08:00:02Z,37.8,55.75\n")},
                          &out),
             0);
    // Second file: the time at 1 s is already stored and is replaced, 2 s is new, and its second
    // line is a repeat. Of the two, the later line (37.8) wins.
    QVERIFY2(out.contains("2 positions stored (1 new, 1 replaced), 1 repeated times"), qPrintable(out));
    // The same in a file that runs backwards.
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device),
                           write("backwards.csv",
                                 header +
                                     "2010-08-30T08:00:05Z,37.1,55.75\n2010-08-30T08:00:05Z,37.2,55.75\n"
                                     "2010-08-30T08:00:04Z,37.3,55.75\n")},
                          &out),
             0);
    // Backwards file: 5 s given twice and 4 s, both new, with one repeat. 37.2, later in the file,
    // wins over 37.1.
    QVERIFY2(out.contains("2 positions stored (2 new, 0 replaced), 1 repeated times"), qPrintable(out));
    const std::vector<Position> stored = positions(device);
    // Times 0, 1, 2, 4 and 5 s, so indices 1, 2 and 4 hold 1 s, 2 s and 5 s.
    QCOMPARE(stored.size(), std::size_t(5));
    QCOMPARE(stored[1].lon, 37.7);
    QCOMPARE(stored[2].lon, 37.8); // the later of two at one time
    QCOMPARE(stored[4].lon, 37.2);
}

void ImportTest::longValuesQuotedShort()
{
    const QByteArray head = "<gpx version=\"1.1\"><trk><trkseg>\n";
    // 4 << 20 = 4194304 bytes of the digit 7.
    const QByteArray big(4 << 20, '7');
    const QByteArray good = "<trkpt lat=\"55.75\" lon=\"37.6\"><time>2010-08-30T08:00:00Z</time></trkpt>\n";
    const int device = newDevice();
    QString out, err;
    // An overlong read value: the point is bad, the message quotes none of it.
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device),
                           write("longtime.gpx",
                                 head + good + "<trkpt lat=\"55.75\" lon=\"37.6\"><time>" + big +
                                     "</time></trkpt>\n</trkseg></trk></gpx>")},
                          &out, &err),
             0);
    // The message names only the limit, not the value. The import still exits 0 and keeps the good
    // point.
    QVERIFY2(err.contains("line 3: <time> longer than 256 bytes"), qPrintable(err.left(500)));
    // Under 1000 bytes shows that none of the 4 MiB value reached stderr.
    QVERIFY2(err.size() < 1000, qPrintable(err.left(500)));
    // A bad short value is quoted as an excerpt.
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device),
                           write("badtime.gpx",
                                 head + good + "<trkpt lat=\"55.75\" lon=\"37.6\"><time>" + big.left(200) +
                                     "</time></trkpt>\n</trkseg></trk></gpx>")},
                          &out, &err),
             0);
    // A 200-byte bad value is quoted as its first 40 characters followed by '...'.
    QVERIFY2(err.contains("bad time '" + QString(40, QLatin1Char('7')) + "...'"), qPrintable(err.left(500)));
    // Elements the reader does not use may be of any length, in text or CDATA.
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device),
                           write("longdesc.gpx",
                                 head + "<trkpt lat=\"55.75\" lon=\"37.6\"><time>2010-08-30T08:00:01Z</time><desc>" +
                                     big + "</desc><cmt><![CDATA[" + big + "]]></cmt></trkpt>\n</trkseg></trk></gpx>")},
                          &out, &err),
             0);
    // The 4 MiB desc and CDATA cmt are skipped, and the point is stored.
    QVERIFY2(out.contains("1 positions stored (1 new, 0 replaced)"), qPrintable(out + err.left(500)));
    // A bad CSV time is quoted short too.
    QCOMPARE(
        m_bus.runCli({"import", "--device", QString::number(device),
                      write("longtime.csv",
                            "time,lon,lat\n2010-08-30T08:00:02Z,37.6,55.75\n" + big.left(500000) + ",37.6,55.75\n")},
                     &out, &err),
        0);
    // A 500000-byte CSV field is also cut to a short excerpt, keeping stderr under 1000 bytes.
    QVERIFY2(err.contains("line 3: bad time '7777") && err.size() < 1000, qPrintable(err.left(500)));
}

void ImportTest::directoryNamedLikeALog()
{
    const int device = newDevice();
    // A directory whose name ends in .gpx.
    const QString dir = m_bus.tempPath("folder.gpx");
    QVERIFY(QDir().mkpath(dir));
    QString err;
    // Exit code 1, with the path and 'is a directory' in stderr; a missing path gives 'no such
    // file' just below.
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device), dir}, nullptr, &err), 1);
    QVERIFY2(err.contains("folder.gpx: import failed, nothing imported: is a directory"), qPrintable(err));
    QCOMPARE(
        m_bus.runCli({"import", "--device", QString::number(device), m_bus.tempPath("missing.gpx")}, nullptr, &err), 1);
    QVERIFY2(err.contains("no such file"), qPrintable(err));
}

void ImportTest::privateDatabase()
{
    // A database of its own, outside the bus's, passed with --database.
    const QString path = m_bus.tempPath("private/own.sqlite");
    QVERIFY(QDir().mkpath(m_bus.tempPath("private")));
    QCOMPARE(m_bus.runCli({"group", "add", "--database", path, "--file-id", "g", "--name", "G"}), 0);
    QString error;
    const auto store = Store::open(path, Store::Mode::ReadWrite, &error); // keeps the -wal and -shm files while open
    QVERIFY2(store, qPrintable(error));
    QVERIFY(store->groupCount() == 1);
    // Only owner read and write: any group or other bit fails the comparison.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The main file must exist, while -wal and -shm are checked only if present. Masking out
    // ReadUser and WriteUser, Qt's flags for the current user, leaves the owner, group and other
    // bits.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (suffix.isEmpty() || QFile::exists(path + suffix))
            QCOMPARE(QFile::permissions(path + suffix) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
    }
    // The read-write store still open keeps -wal present, so the loop did check it.
    QVERIFY(QFile::exists(path + "-wal"));
}

void ImportTest::noFolderCreatedOnRequest()
{
    const QString folder = m_bus.tempPath("not-there");
    QString err;
    // A database in a missing folder cannot be listed, and the folder is not created.
    QCOMPARE(m_bus.runCli({"group", "list", "--database", folder + "/x.sqlite"}, nullptr, &err), 1);
    QVERIFY2(err.contains("no database"), qPrintable(err));
    // add fails too instead of creating the folder; the last check confirms the folder is still
    // absent.
    QCOMPARE(m_bus.runCli({"group", "add", "--database", folder + "/x.sqlite", "--file-id", "g", "--name", "G"},
                          nullptr, &err),
             1);
    QVERIFY2(err.contains("does not exist"), qPrintable(err));
    QVERIFY(!QFileInfo::exists(folder));
}

void ImportTest::unknownVehicle()
{
    QString err;
    QCOMPARE(m_bus.runCli({"import", "--device", "999999", write("x.csv", "time,lon,lat\n")}, nullptr, &err), 1);
    QVERIFY(err.contains("no vehicle with device 999999"));
    // A non-numeric device exits with 2, apart from the 1 used for failed imports.
    QCOMPARE(m_bus.runCli({"import", "--device", "abc", "x.csv"}), 2);
}

void ImportTest::realGpxComputesStops()
{
    const QString path = QString::fromStdString(polytrace::test::sharedDataPath("tracks/dg100.gpx"));
    if (!QFile::exists(path))
        QSKIP(qPrintable(QStringLiteral("%1 absent (set POLYTRACE_SHARED_DATA)").arg(path)));
    const int device = m_nextDevice++;
    QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "imports"}), 0);
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device), path}), 0);
    // A second client connection on the bus, named stops.
    Client c(m_bus.connect("stops"));
    QCOMPARE(c.compute("imports", device, "14.02.2020 00:00:00", "15.02.2020 00:00:00"), QString());
    QCOMPARE(c.get("TripsNum").toInt(), 1);
    // Four drives on the day, about an hour standing between them.
    QCOMPARE(c.set("TripEntriesListTypeName", "parks"), QString());
    // At least 3 parks for four drives; the check allows more.
    QVERIFY2(c.get("TripEntriesNum").toInt() >= 3, qPrintable(c.get("TripEntriesNum").toString()));
    QCOMPARE(c.set("TripEntriesListTypeName", "over_speed"), QString());
    QVERIFY(c.get("TripEntriesNum").toInt() >= 1); // up to 36 m/s = 130 km/h
}

void ImportTest::storedRecordsHaveNoPadding()
{
    // A position whose padding holds garbage, as a copy through the stack
    // may leave it: what reaches the file is the fields and zeros only.
    const QString path = m_bus.tempPath(QStringLiteral("padding.sqlite"));
    {
        QString error;
        // A new database file, not the bus's, so position_blocks holds only these three records.
        const auto store = Store::open(path, Store::Mode::ReadWrite, &error);
        QVERIFY2(store, qPrintable(error));
        Store::Transaction transaction(*store);
        QVERIFY(transaction.active());
        for (int i = 0; i < 3; ++i) {
            // raw is filled with 0xA5 before Position is constructed in it, so any byte the
            // constructor leaves alone keeps that value.
            alignas(Position) unsigned char raw[sizeof(Position)];
            std::memset(raw, 0xA5, sizeof raw);
            auto *p = new (raw) Position;
            // Offsets 59 and 62 to 63 get 0xA5 again after construction, whatever the constructor
            // wrote there. These are the bytes checked in each 64-byte stored record.
            std::memset(reinterpret_cast<unsigned char *>(p) + 59, 0xA5, 1);
            std::memset(reinterpret_cast<unsigned char *>(p) + 62, 0xA5, 2);
            p->timeMs = 1'600'000'000'000 + i * 1000;
            p->lon = 37.0;
            p->lat = 55.0;
            QVERIFY(store->insertPosition(7, *p));
        }
        // Called inside the same transaction, before commit.
        QVERIFY(store->notePositionsChanged(7));
        QVERIFY(transaction.commit());
    }
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    // Reads the blobs straight from SQLite, taking each record as 64 bytes.
    QCOMPARE(sqlite3_prepare_v2(db, "SELECT data FROM position_blocks", -1, &s, nullptr), SQLITE_OK);
    int records = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(s, 0));
        const int bytes = sqlite3_column_bytes(s, 0);
        // Walks the 64-byte records in each blob; a partial record at the end is not counted.
        for (int at = 0; at + 64 <= bytes; at += 64, ++records) {
            QCOMPARE(int(data[at + 59]), 0);
            QCOMPARE(int(data[at + 62]), 0);
            QCOMPARE(int(data[at + 63]), 0);
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    // Three records, one per insert.
    QCOMPARE(records, 3);
}

void ImportTest::cliTablesEscapeNames_data()
{
    // Each once reached the terminal raw: a tab or a line end broke the
    // table, an escape sequence spoke to the terminal, an override reversed it.
    QTest::addColumn<QString>("model");
    // The expected model field after escaping, as raw UTF-8 bytes.
    QTest::addColumn<QByteArray>("shown");
    // Tab and newline become \t and \n inside double quotes, which keeps the tab-separated line
    // whole.
    QTest::newRow("tab and newline") << QStringLiteral("ГАЗ\t3302\nX") << QByteArray("\"ГАЗ\\t3302\\nX\"");
    // ESC and BEL become \x1b and \x07.
    QTest::newRow("terminal escape") << QStringLiteral("\x1b[2J\x1b]0;x\x07")
                                     << QByteArray("\"\\x1b[2J\\x1b]0;x\\x07\"");
    QTest::newRow("right-to-left override") << QStringLiteral("\u202eС369ЕН40") << QByteArray("\"\\u{202E}С369ЕН40\"");
    // An inner quote is escaped with a backslash.
    QTest::newRow("quote") << QStringLiteral("\"Газель\"") << QByteArray("\"\\\"Газель\\\"\"");
}

void ImportTest::cliTablesEscapeNames()
{
    QFETCH(QString, model);
    QFETCH(QByteArray, shown);
    // A static counter starting at 9001 keeps these vehicles apart across rows and from
    // m_nextDevice's numbers.
    static int device = 9000;
    ++device;
    QCOMPARE(
        m_bus.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "imports", "--model", model}),
        0);
    QString out;
    QCOMPARE(m_bus.runCli({"vehicle", "list"}, &out), 0);
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The line starts with the device number and a tab, which picks out this row's vehicle.
    const QStringList mine = lines.filter(QRegularExpression(QStringLiteral("^%1\t").arg(device)));
    QCOMPARE(mine.size(), 1);
    const QStringList fields = mine.first().split(QLatin1Char('\t'));
    // Four tab-separated columns, with the model third.
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields.at(2).toUtf8(), shown);
    // In the whole listing, newline and tab are the only control or format characters allowed.
    for (const QChar c : out)
        QVERIFY2(c == QLatin1Char('\n') || c == QLatin1Char('\t') ||
                     (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format),
                 "no control or format character reaches the terminal");
}

QTEST_GUILESS_MAIN(ImportTest)
#include "test_import.moc"
