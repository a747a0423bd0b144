// kestrava import: real logs when ../shared/data is present, and bad input of
// every format, checked in the store the command wrote.
#include "private_bus.h"
#include "store.h"

#include <QFile>
#include <QTest>

using namespace kestrava;
using namespace kestrava::test;

class ImportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void realLogs_data();
    void realLogs();
    void badInput_data();
    void badInput();
    void unknownVehicle();
    void realGpxComputesStops();

private:
    QString write(const QString& name, const QByteArray& content);
    std::int64_t storedPositions(int device);

    PrivateBus bus_;
    int nextDevice_ = 1;
};

void ImportTest::initTestCase()
{
    QVERIFY(bus_.start());
    QCOMPARE(bus_.runCli({"group", "add", "--file-id", "imports", "--name", "Imports"}), 0);
}

QString ImportTest::write(const QString& name, const QByteArray& content)
{
    const QString path = bus_.tempPath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(content);
    return path;
}

std::int64_t ImportTest::storedPositions(int device)
{
    Store store;
    QString err;
    if (!store.open(bus_.databasePath(), Store::Mode::ReadOnly, &err))
        return -1;
    std::vector<Position> all;
    store.readPositions(device, INT64_MIN, INT64_MAX, all);
    return static_cast<std::int64_t>(all.size());
}

void ImportTest::realLogs_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("positions");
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
    const QString path = QStringLiteral(KESTRAVA_TEST_DATA "/tracks/") + file;
    if (!QFile::exists(path))
        QSKIP(qPrintable(QStringLiteral("%1 absent (real test data lives in ../shared/data)").arg(path)));
    const int device = nextDevice_++;
    QCOMPARE(bus_.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "imports"}), 0);
    QString out, err;
    QCOMPARE(bus_.runCli({"import", "--device", QString::number(device), path}, &out, &err), 0);
    QVERIFY2(out.contains(QStringLiteral("%1, %2 positions imported, 0 bad lines").arg(format).arg(positions)), qPrintable(out + err));
    QCOMPARE(storedPositions(device), positions);

    // The same file again replaces, never duplicates.
    QCOMPARE(bus_.runCli({"import", "--device", QString::number(device), path}), 0);
    QCOMPARE(storedPositions(device), positions);
}

void ImportTest::badInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QStringList>("messages");

    const QByteArray header = "time,lon,lat,speed,course,altitude,valid,satellites,gsm,power,inputs\n";
    const QByteArray good = "2010-08-30T08:00:00Z,37.6,55.75,10,90,150,1,9,20,12.6,00000000\n";
    QTest::newRow("csv: bad lines skipped, numbered")
        << "bad.csv"
        << header + good + "2010-08-30T08:00:01Z,abc,55.75,10,90,150,1,9,20,12.6,00000000\n"
                         + "2010-13-30T08:00:02Z,37.6,55.75,10,90,150,1,9,20,12.6,00000000\n"
                         + "2010-08-30T08:00:03Z,37.6,55.75,10,90,150,1,9,40,12.6,00000000\n"
                         + "2010-08-30T08:00:04Z,37.6,55.75,10,90,150,1,9,20,12.6,0000000x\n"
                         + "2010-08-30T08:00:05Z,37.6,55.75\n"
                         + "\"2010-08-30T08:00:06Z\",\"37.6\",55.75,10,90,150,1,9,20,12.6,00000001\n"
        << false << 0 << 2
        << QStringList{"line 3: bad longitude", "line 4: bad time", "line 5: bad gsm level", "line 6: bad inputs",
                       "line 7: 3 fields, header has 11"};
    QTest::newRow("csv: strict fails whole file")
        << "strict.csv" << header + good + "2010-08-30T08:00:01Z,37.6,95,10,90,150,1,9,20,12.6,00000000\n"
        << true << 1 << 0 << QStringList{"line 3: bad latitude", "nothing imported"};
    QTest::newRow("csv: header without position") << "nohead.csv" << QByteArray("when,x,y\n1,2,3\n") << false << 1 << 0
                                                   << QStringList{"header lacks time, lon or lat"};
    QTest::newRow("csv: unterminated quote") << "quote.csv" << header + good + "\"2010-08-30T08:00:01Z,37.6\n" << false << 0 << 1
                                             << QStringList{"line 3: unterminated quoted field"};

    const QByteArray gpxHead = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    const QByteArray pt1 = "<trkpt lat=\"55.75\" lon=\"37.6\"><time>2010-08-30T08:00:00Z</time></trkpt>\n";
    const QByteArray pt2 = "<trkpt lat=\"55.7501\" lon=\"37.6\"><time>2010-08-30T08:00:10Z</time></trkpt>\n";
    QTest::newRow("gpx: broken XML rolls back everything")
        << "broken.gpx" << gpxHead + pt1 + pt2 + "<trkpt lat=\"55.7\" lon=\"37.6\"><time>2010-08-30T08:00:20Z</time>\n</trkseg>"
        << false << 1 << 0 << QStringList{"import failed, nothing imported"};
    QTest::newRow("gpx: points without time or position")
        << "partial.gpx"
        << gpxHead + pt1 + "<trkpt lat=\"55.75\" lon=\"37.6\"></trkpt>\n<trkpt lat=\"95\" lon=\"37.6\"><time>2010-08-30T08:00:05Z</time></trkpt>\n"
               + pt2 + "</trkseg></trk></gpx>\n"
        << false << 0 << 2 << QStringList{"line 4: track point without time", "line 5: track point without a valid lat/lon"};
    QTest::newRow("gpx 1.1: BOM, comment, CDATA, entities, extensions")
        << "rich.gpx"
        << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- written by hand -->\n"
                      "<gpx version=\"1.1\" creator=\"a &amp; b\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
                      "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"><metadata><time>2010-08-30T07:00:00Z</time></metadata>"
                      "<trk><name><![CDATA[Поездка <1>]]></name><trkseg>\n"
                      "<trkpt lat='55.75' lon=\"37.6\"><time><![CDATA[2010-08-30T08:00:00Z]]></time>"
                      "<extensions><gpxtpx:TrackPointExtension><gpxtpx:speed>10</gpxtpx:speed></gpxtpx:TrackPointExtension></extensions></trkpt>\n"
                      "<trkpt lat=\"55.7501\" lon=\"37.6\"><time>2010-08-30T08:00:10+00:00</time><sat>0</sat><fix>none</fix></trkpt>\n"
                      "<trkpt lat=\"55.7502\" lon=\"37.6\"/>\n"
                      "</trkseg></trk></gpx>\n")
        << false << 0 << 2 << QStringList{"line 6: track point without time"};
    QTest::newRow("gpx: second root element")
        << "tworoots.gpx" << gpxHead + pt1 + "</trkseg></trk></gpx>\n<gpx/>\n" << false << 1 << 0
        << QStringList{"a second root element"};
    QTest::newRow("gpx: unknown entity") << "entity.gpx" << gpxHead + "<trkpt lat=\"55.75\" lon=\"37.6\"><time>&nbsp;</time></trkpt></trkseg></trk></gpx>"
                                         << false << 1 << 0 << QStringList{"bad entity reference"};
    QTest::newRow("gpx: not GPX at all") << "other.gpx" << QByteArray("<?xml version=\"1.0\"?><kml/>") << false << 1 << 0
                                         << QStringList{"not a GPX document"};

    const QByteArray rmc = "$GPRMC,180430.000,A,4529.494,N,07741.782,W,1.73,0.00,140220,,*14\n";
    const QByteArray gga = "$GPGGA,180430.000,4529.494,N,07741.782,W,1,00,0.0,296.000,M,0.0,M,,*76\n";
    const QByteArray rmc2 = "$GPRMC,180432.000,A,4529.485,N,07741.786,W,2.38,0.00,140220,,*1E\n";
    QTest::newRow("nmea: bad checksums counted")
        << "bad.nmea"
        << rmc + gga + "$GPRMC,180431.000,A,4529.490,N,07741.784,W,1.73,0.00,140220,,*00\n"
               + "$GPRMC,180431.500,A,4529.490,N,07741.784,W,1.73,0.00,140220,,\n" + "garbage\n" + rmc2
        << false << 0 << 2 << QStringList{"line 3: checksum mismatch", "line 4: missing checksum", "line 5: not an NMEA sentence"};
    QTest::newRow("nmea: only bad lines fails") << "allbad.nmea" << QByteArray("$GPRMC,1*00\n$GPGGA,2*00\n") << false << 1 << 0
                                                << QStringList{"no usable position"};
    QTest::newRow("unknown format") << "mystery.bin" << QByteArray("\x01\x02\x03") << false << 1 << 0
                                    << QStringList{"unknown log format"};
}

void ImportTest::badInput()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, strict);
    QFETCH(int, exitCode);
    QFETCH(int, stored);
    QFETCH(QStringList, messages);
    const int device = nextDevice_++;
    QCOMPARE(bus_.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "imports"}), 0);
    QStringList args{"import", "--device", QString::number(device)};
    if (strict)
        args << "--strict";
    QString out, err;
    QCOMPARE(bus_.runCli(args << write(name, content), &out, &err), exitCode);
    for (const QString& m : messages)
        QVERIFY2(err.contains(m), qPrintable(QStringLiteral("expected '%1' in:\n%2").arg(m, err)));
    QCOMPARE(storedPositions(device), stored);
}

void ImportTest::unknownVehicle()
{
    QString err;
    QCOMPARE(bus_.runCli({"import", "--device", "999999", write("x.csv", "time,lon,lat\n")}, nullptr, &err), 1);
    QVERIFY(err.contains("no vehicle with device 999999"));
    QCOMPARE(bus_.runCli({"import", "--device", "abc", "x.csv"}), 2);
}

void ImportTest::realGpxComputesStops()
{
    const QString path = QStringLiteral(KESTRAVA_TEST_DATA "/tracks/dg100.gpx");
    if (!QFile::exists(path))
        QSKIP("dg100.gpx absent (real test data lives in ../shared/data)");
    const int device = nextDevice_++;
    QCOMPARE(bus_.runCli({"vehicle", "add", "--device", QString::number(device), "--group", "imports"}), 0);
    QCOMPARE(bus_.runCli({"import", "--device", QString::number(device), path}), 0);
    Client c(bus_.connect("stops"));
    QCOMPARE(c.compute("imports", device, "14.02.2020 00:00:00", "15.02.2020 00:00:00"), QString());
    QCOMPARE(c.get("TripsNum").toInt(), 1);
    // Four drives on the day, about an hour standing between them.
    QCOMPARE(c.set("TripEntriesListTypeName", "parks"), QString());
    QVERIFY2(c.get("TripEntriesNum").toInt() >= 3, qPrintable(c.get("TripEntriesNum").toString()));
    QCOMPARE(c.set("TripEntriesListTypeName", "over_speed"), QString());
    QVERIFY(c.get("TripEntriesNum").toInt() >= 1); // up to 36 m/s = 130 km/h
}

QTEST_GUILESS_MAIN(ImportTest)
#include "test_import.moc"
