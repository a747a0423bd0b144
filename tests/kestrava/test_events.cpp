// Event detection by the real server: each row is a small hand-written log
// imported into its own vehicle, computed over the bus, and one entry list
// read back. Default thresholds (see kestrava/README.md).
#include "tests/support/private_bus.h"
#include "tests/support/telemetry_builder.h"

#include <QFile>
#include <QTest>

using namespace kestrava::test;

// Each row gets a new device number, so rows never share stored positions. All rows go through the
// one client connection that initTestCase opens.
class EventsTest : public QObject {
    Q_OBJECT
private slots:
    // Starts the private bus, creates group t for every vehicle in these tests, and opens the
    // client the test methods reuse. It must run before any row.
    void initTestCase();
    void detection_data();
    void detection();
    void cleaning_data();
    void cleaning();
    void endBeforeStart();

private:
    // Writes the CSV to a temp file named after the device, adds a vehicle for that device to
    // group t, then imports the file. Returns the device, or -1 on any failure; callers catch that
    // with device > 0.
    int addVehicle(const QString &csv);

    PrivateBus m_bus;
    // Created only in initTestCase and null before it.
    std::unique_ptr<Client> m_client;
    // Starts at 100 and grows by one for each addVehicle call.
    int m_nextDevice = 100;
    // Zero point for firstStart: an entry is expected to start at m_base plus firstStart seconds.
    const QDateTime m_base{QDate(2010, 8, 30), QTime(8, 0), Qt::UTC};
    // The compute window passed as text; endBeforeStart passes m_to and m_from swapped to get a
    // reversed range.
    const QString m_from = QStringLiteral("30.08.2010 00:00:00");
    const QString m_to = QStringLiteral("31.08.2010 00:00:00");
};

void EventsTest::initTestCase()
{
    QVERIFY(m_bus.start());
    QCOMPARE(m_bus.runCli({QStringLiteral("group"), QStringLiteral("add"), QStringLiteral("--file-id"),
                           QStringLiteral("t"), QStringLiteral("--name"), QStringLiteral("Tests")}),
             0);
    m_client = std::make_unique<Client>(m_bus.connect(QStringLiteral("events")));
}

int EventsTest::addVehicle(const QString &csv)
{
    const int device = m_nextDevice++;
    const QString path = m_bus.tempPath(QStringLiteral("log%1.csv").arg(device));
    QFile f(path);
    // A failed open or write returns -1 before any CLI call, so no vehicle is created for that
    // device.
    if (!f.open(QIODevice::WriteOnly) || f.write(csv.toUtf8()) < 0)
        return -1;
    f.close();
    QString err;
    // The || short-circuits, so import runs only after the vehicle was added. err holds only the
    // import's stderr, so a failed vehicle add logs an empty warning.
    if (m_bus.runCli({QStringLiteral("vehicle"), QStringLiteral("add"), QStringLiteral("--device"),
                      QString::number(device), QStringLiteral("--group"), QStringLiteral("t")}) != 0 ||
        m_bus.runCli({QStringLiteral("import"), QStringLiteral("--device"), QString::number(device), path}, nullptr,
                     &err) != 0) {
        qWarning() << err;
        return -1;
    }
    return device;
}

void EventsTest::detection_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("type");
    // Sub-kind filter for the entry list. It is empty for types without kinds; numN selects input
    // N for sensor_on.
    QTest::addColumn<QString>("kind");
    // Number of entries of that type and kind expected in the single trip.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstStart"); // seconds after 08:00:00, -1 when none

    using B = TelemetryBuilder;
    // Standing from 08:01:00; the record that ends it comes 299 or 300 s later.
    QTest::newRow("stop just under parking time") << B().run(60, 40).run(299, 0).run(60, 40).csv() << "parks"
                                                  << "" << 0 << -1;
    // 300 s standing gives one park starting at 60 s, while 299 s in the row above gives none, so
    // the rows put the parking threshold at 300 s inclusive.
    QTest::newRow("stop just over parking time") << B().run(60, 40).run(300, 0).run(60, 40).csv() << "parks"
                                                 << "" << 1 << 60;
    // Standing until the log ends, with no moving record after it, still counts as a park.
    QTest::newRow("stop at the end of the period") << B().run(60, 40).run(400, 0).csv() << "parks"
                                                   << "" << 1 << 60;
    // Five standing seconds and then 3600 s with no records still make one park from 60 s: the
    // silence counts toward the stop.
    QTest::newRow("stop with the tracker silent")
        << B().run(60, 40).run(5, 0).silence(3600).run(60, 40).csv() << "parks"
        << "" << 1 << 60;
    // 9 s at 120 after 30 s at 60 gives nothing, while 10 s in the next row gives one entry at 30
    // s. The minimum speeding duration is therefore 10 s.
    QTest::newRow("speeding just under minimal duration")
        << B().run(30, 60).run(9, 120).run(30, 60).csv() << "over_speed"
        << "" << 0 << -1;
    QTest::newRow("speeding just over minimal duration")
        << B().run(30, 60).run(10, 120).run(30, 60).csv() << "over_speed"
        << "" << 1 << 30;
    // 60 s at 90 gives no entry, so only speeds strictly above the limit count.
    QTest::newRow("speed at the limit is no speeding") << B().run(30, 60).run(60, 90).run(30, 60).csv() << "over_speed"
                                                       << "" << 0 << -1;
    // Records at 29 s and 30 + silence: the gap is the silence plus one second.
    QTest::newRow("gap longer than threshold") << B().run(30, 50).silence(600).run(30, 50).csv() << "blinds"
                                               << "" << 1 << 29;
    // A silence of 599 gives a 600 s gap, equal to the threshold, which is not a blind spot; a
    // silence of 600 gives 601 s and is one.
    QTest::newRow("gap at threshold") << B().run(30, 50).silence(599).run(30, 50).csv() << "blinds"
                                      << "" << 0 << -1;
    // Extra overrides fields of every record in one run; here it marks the records as invalid.
    B::Extra noFix;
    noFix.valid = 0;
    // 60 s of invalid records make a blind spot from 30 s; 59 s in the next row make none.
    QTest::newRow("no fix for a minute") << B().run(30, 50).run(60, 50, noFix).run(30, 50).csv() << "blinds"
                                         << "" << 1 << 30;
    QTest::newRow("no fix briefly") << B().run(30, 50).run(59, 50, noFix).run(30, 50).csv() << "blinds"
                                    << "" << 0 << -1;
    // 90 s with only 2 satellites also count as a blind spot starting at 30 s.
    B::Extra fewSatellites;
    fewSatellites.satellites = 2;
    QTest::newRow("too few satellites") << B().run(30, 50).run(90, 50, fewSatellites).run(30, 50).csv() << "blinds"
                                        << "" << 1 << 30;
    // Power 0 during the middle run gives one power_off entry from 30 s.
    B::Extra cut;
    cut.power = 0.0;
    QTest::newRow("power cut") << B().run(30, 50).run(20, 50, cut).run(30, 50).csv() << "power_off"
                               << "" << 1 << 30;
    B::Extra low;
    low.power = 7.0;
    // Power 7.0 gives no entry, so the cut-off lies below that value.
    QTest::newRow("power at threshold") << B().run(30, 50).run(20, 50, low).run(30, 50).csv() << "power_off"
                                        << "" << 0 << -1;
    // Inputs is a string of eight flags. A 1 in the third place is input 3, so kind num3 matches
    // it and num1 in the next row does not.
    B::Extra input3;
    input3.inputs = QStringLiteral("00100000");
    QTest::newRow("sensor pulse on input 3") << B().run(10, 0).run(1, 0, input3).run(10, 0).csv() << "sensor_on"
                                             << "num3" << 1 << 10;
    QTest::newRow("sensor pulse not on input 1") << B().run(10, 0).run(1, 0, input3).run(10, 0).csv() << "sensor_on"
                                                 << "num1" << 0 << -1;
    B::Extra input8;
    input8.inputs = QStringLiteral("00000001");
    // Two separate 3 s pulses on input 8 make two entries; the first starts at 5 s.
    QTest::newRow("two pulses on input 8")
        << B().run(5, 0).run(3, 0, input8).run(5, 0).run(3, 0, input8).csv() << "sensor_on"
        << "num8" << 2 << 5;
}

void EventsTest::detection()
{
    QFETCH(QString, csv);
    QFETCH(QString, type);
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(int, firstStart);

    const int device = addVehicle(csv);
    QVERIFY(device > 0);
    // compute returns an empty string on success; otherwise the string is the error text.
    QCOMPARE(m_client->compute(QStringLiteral("t"), device, m_from, m_to), QString());
    // Every row expects exactly one trip, which TripIndex 1 then selects.
    QCOMPARE(m_client->get(QStringLiteral("TripsNum")).toInt(), 1);
    QCOMPARE(m_client->set(QStringLiteral("TripIndex"), 1), QString());
    // Type and kind choose the list that TripEntriesNum and the Entry properties read; both must
    // be set before counting.
    QCOMPARE(m_client->set(QStringLiteral("TripEntriesListTypeName"), type), QString());
    QCOMPARE(m_client->set(QStringLiteral("TripEntriesListKindName"), kind), QString());
    QString err;
    QCOMPARE(m_client->get(QStringLiteral("TripEntriesNum"), &err).toInt(), count);
    QCOMPARE(err, QString());
    // Setting EntryIndex 1 succeeds even on an empty list. The failure only shows when an entry
    // field is read, as the count == 0 branch checks.
    QCOMPARE(m_client->set(QStringLiteral("EntryIndex"), 1), QString());
    if (count == 0) {
        m_client->get(QStringLiteral("EntryStartLatitude"), &err);
        QCOMPARE(err, QStringLiteral("org.polytrace.Kestrava.Error.OutOfRange"));
        return;
    }
    // Entry times come back as epoch seconds in a double. A firstStart of 60 means m_base plus 60
    // s.
    const double start = m_client->get(QStringLiteral("EntryStartTime")).toDouble();
    QCOMPARE(start, static_cast<double>(m_base.toSecsSinceEpoch() + firstStart));
    QVERIFY(m_client->get(QStringLiteral("EntryEndTime")).toDouble() >= start);
    // The entry's start must lie on the builder's track: latitude exactly 55.75 and longitude no
    // less than 37.6.
    QCOMPARE(m_client->get(QStringLiteral("EntryStartLatitude")).toDouble(), 55.75);
    QVERIFY(m_client->get(QStringLiteral("EntryStartLongitude")).toDouble() >= 37.6);
}

void EventsTest::cleaning_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<int>("points");

    TelemetryBuilder zero;
    // 10 records, a raw record at lon 0, lat 0, one second of silence, then 10 more. The 0,0
    // record is dropped, leaving 20.
    zero.run(10, 50).rawAt(0, 0, 50).silence(1).run(10, 50);
    QTest::newRow("fix at 0,0 dropped") << zero.csv() << 20;
    TelemetryBuilder spike;
    spike.run(10, 50);
    // The same shape, with the odd record 0.5 degrees of longitude east; cleaning removes it,
    // leaving 20.
    spike.rawAt(spike.lon() + 0.5, spike.lat(), 50).silence(1).run(10, 50); // 30 km in a second
    QTest::newRow("isolated jump dropped") << spike.csv() << 20;
    TelemetryBuilder ferry;
    // After an hour's silence, a 0.5 jump followed by 11 standing records is kept: 10 + 11 = 21.
    ferry.run(10, 50).silence(3600).jump(0.5).run(11, 0);
    QTest::newRow("distant fix after a long silence kept") << ferry.csv() << 21;
}

void EventsTest::cleaning()
{
    QFETCH(QString, csv);
    QFETCH(int, points);
    const int device = addVehicle(csv);
    QVERIFY(device > 0);
    QCOMPARE(m_client->compute(QStringLiteral("t"), device, m_from, m_to), QString());
    // Counts the trip's coordinate entries that remain after cleaning.
    QCOMPARE(m_client->get(QStringLiteral("TripCrdEntriesNum")).toInt(), points);
}

void EventsTest::endBeforeStart()
{
    const int device = addVehicle(TelemetryBuilder().run(600, 0).csv());
    QVERIFY(device > 0);
    // With from and to swapped, compute still succeeds but finds no trips.
    QCOMPARE(m_client->compute(QStringLiteral("t"), device, m_to, m_from), QString());
    QCOMPARE(m_client->get(QStringLiteral("TripsNum")).toInt(), 0);
    QString err;
    // With no trips, reading a per-trip count fails with OutOfRange instead of returning 0.
    m_client->get(QStringLiteral("TripCrdEntriesNum"), &err);
    QCOMPARE(err, QStringLiteral("org.polytrace.Kestrava.Error.OutOfRange"));
}

QTEST_GUILESS_MAIN(EventsTest)
#include "test_events.moc"
