// The automation interface of the real server over a private bus: every
// property and method through QtDBus and through gdbus/busctl, errors, two
// clients at once, signals, seeding, large tracks, kill and reactivation.
#include "core/store.h"
#include "tests/support/private_bus.h"
#include "tests/support/telemetry_builder.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Every server error is compared as this prefix plus a suffix; kErr + "OutOfRange", for example,
// is the full D-Bus error name the server replies with.
const QString kErr = QStringLiteral("org.polytrace.Kestrava.Error.");
// The period runs one whole day in the dd.MM.yyyy hh:mm:ss text that StartComputing takes, and the
// drive written in initTestCase starts inside it, at 08:00 UTC on 30.08.2010.
const QString kFrom = QStringLiteral("30.08.2010 00:00:00");
const QString kTo = QStringLiteral("31.08.2010 00:00:00");

// QtDBus hands an array inside a variant over as a QDBusArgument.
QList<double> doubles(const QVariant &v)
{
    // A value read over the bus arrives as a QDBusArgument and has to be demarshalled with
    // qdbus_cast; any other value is taken as an existing QList<double>.
    return v.canConvert<QDBusArgument>() ? qdbus_cast<QList<double>>(v.value<QDBusArgument>())
                                         : v.value<QList<double>>();
}

// Returns false when the open fails or the write is short, and callers wrap it in QVERIFY so that
// a broken seed stops initTestCase.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

} // namespace

// Counts the interface's signals on one connection.
class SignalSink : public QObject {
    Q_OBJECT
public:
    // Each counter only ever rises, so a test stores it before an action and then waits for it to
    // pass that value.
    int endComputing = 0;
    // Stays -1 until the first OnEndComputing arrives, so a result of 0 trips is told apart from
    // no signal at all.
    int lastTrips = -1;
    int carsLists = 0;
    int parameters = 0;
    int closeServer = 0;
    int onlineData = 0;
    int lastDevice = 0;
public slots:
    // The slot names have to match the strings initTestCase builds: "OnReceiveOnlineData" becomes
    // "1onReceiveOnlineData(int)", with the "1" being the slot prefix that the connect call
    // expects.
    void onReceiveOnlineData(int device)
    {
        ++onlineData;
        lastDevice = device;
    }
    void onEndComputing(int trips)
    {
        ++endComputing;
        lastTrips = trips;
    }
    void onChangeCarsLists() { ++carsLists; }
    void onChangeParameters() { ++parameters; }
    void onCloseServer() { ++closeServer; }
};

// The test functions run in declaration order against one server and one pair of clients, so some
// of them depend on state that earlier ones leave behind; trackBlockMatchesProperty, for example,
// reads the trip that computeTrip computed.
class InterfaceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void groupsAndVehicles();
    // Each _data function supplies the rows that QFETCH reads in the test of the same name.
    void indexReadsOutOfRange_data();
    void indexReadsOutOfRange();
    void readsBeforeComputing();
    void computeTrip();
    void trackBlockMatchesProperty();
    void startComputingErrors_data();
    void startComputingErrors();
    void writeErrors_data();
    void writeErrors();
    void twoClients();
    void parametersAndSignals();
    void carsListSignal();
    void periodInLocalTime();
    void gdbusClient();
    void busctlClient();
    void trackAboveArrayLimit();
    void killedServerIsReactivated();

private:
    QString runTool(const QString &program, const QStringList &args, int *exitCode);

    // Owns the bus, the store path, the seed folder given to start() and the activation of the
    // server.
    PrivateBus m_bus;
    std::unique_ptr<Client> m_a;
    std::unique_ptr<Client> m_b;
    // Connected only on m_a's connection, so it counts what the server sends to that client.
    SignalSink m_sinkA;
    // Set from the builder in initTestCase; later tests compare TripCrdEntriesNum and the track
    // size against it.
    int m_drivePoints = 0;
};

void InterfaceTest::initTestCase()
{
    // A seed folder as the demo generator writes it, RFC 4180 quoting included.
    const QString seed = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                             .filePath(QStringLiteral("kestrava-seed-%1").arg(QCoreApplication::applicationPid()));
    // Clears a folder that an earlier run with the same pid may have left behind.
    QDir(seed).removeRecursively();
    QVERIFY(QDir().mkpath(seed + "/telemetry"));
    // The first group's name has doubled quotes and a comma inside quotes, and its contacts
    // contain a newline inside quotes; groupsAndVehicles expects all of them back unquoted.
    QVERIFY(writeFile(seed + "/groups.csv",
                      "file_id,name,address,contacts\n"
                      "north.grp,\"Парк \"\"Север\"\", колонна 1\",\"ул. Ленина, 1\",\"+7 495 000-00-00\nдиспетчер\"\n"
                      "empty.grp,Empty,,\n"));
    // Device 42 comes first and is otherwise blank, while device 7 has every field;
    // groupsAndVehicles expects 7 at CarIndex 1, so the file order is not what decides the order.
    QVERIFY(writeFile(seed + "/vehicles.csv",
                      "device,group_file_id,model,number,route,drivers,alias,phone,checkpoints_file\n"
                      "42,north.grp,,,,,,,\n"
                      "7,north.grp,ГАЗель,А123ВС77,Route 5,\"Иванов, Петров\",Seven,+70000000007,cp/seven.txt\n"));
    TelemetryBuilder drive;
    TelemetryBuilder::Extra pulse;
    pulse.inputs = "10000000";
    // As computeTrip reads the track, this gives 60 records at 40, 400 standing, 30 at 120, 5 at
    // 40 with input 1 set, and 60 at 40, which makes one park, one speeding and one pulse.
    drive.run(60, 40).run(400, 0).run(30, 120).run(5, 40, pulse).run(60, 40);
    // The count is taken from the builder instead of being summed here, so the expected number of
    // points follows the builder.
    m_drivePoints = drive.records();
    QVERIFY(writeFile(seed + "/telemetry/7.csv", drive.csv().toUtf8()));

    // The store exists and is empty, as a server killed during its first
    // seed leaves it: it is seeded all the same.
    {
        QString error;
        // The store is created empty before start(); the block scope ends this handle before the
        // server runs.
        QVERIFY2(Store::open(m_bus.databasePath(), Store::Mode::ReadWrite, &error), qPrintable(error));
    }
    QVERIFY(m_bus.start(seed));
    m_a = std::make_unique<Client>(m_bus.connect("clientA"));
    m_b = std::make_unique<Client>(m_bus.connect("clientB"));
    // Nothing runs yet: the first call starts the server by activation.
    QVERIFY(!m_a->connection().interface()->isServiceRegistered(kBusName).value());
    for (const char *sig :
         {"OnEndComputing", "OnChangeCarsLists", "OnChangeParameters", "OnCloseServer", "OnReceiveOnlineData"}) {
        // Only these two signals carry an int, and that picks the parameter list of the slot.
        const bool withInt = QByteArray(sig) == "OnEndComputing" || QByteArray(sig) == "OnReceiveOnlineData";
        const QByteArray slot = QByteArray("1on") + QByteArray(sig).mid(2) + (withInt ? "(int)" : "()");
        QVERIFY(m_a->connection().connect(kBusName, kObjectPath, kInterface, sig, &m_sinkA, slot.constData()));
    }
    // This first read activates the server, and the 2 groups show that the seed was loaded even
    // though a store already existed.
    QCOMPARE(m_a->get("GroupsNum").toInt(), 2);
    QVERIFY(m_a->connection().interface()->isServiceRegistered(kBusName).value());
    // The seed is deleted once the server has read it, so later tests, the reactivation after a
    // kill among them, depend on the store alone.
    QDir(seed).removeRecursively();
}

void InterfaceTest::groupsAndVehicles()
{
    Client &c = *m_a;
    // Indexes start at 1; set returns an empty string on success and the error name otherwise.
    QCOMPARE(c.set("GroupIndex", 1), QString());
    QCOMPARE(c.get("GroupName").toString(), QString("Парк \"Север\", колонна 1"));
    QCOMPARE(c.get("GroupAddress").toString(), QString("ул. Ленина, 1"));
    QCOMPARE(c.get("GroupContacts").toString(), QString("+7 495 000-00-00\nдиспетчер"));
    QCOMPARE(c.get("GroupFileName").toString(), QString("north.grp"));
    QCOMPARE(c.get("GroupCarsNum").toInt(), 2);
    // Vehicles of a group in device order.
    QCOMPARE(c.set("CarIndex", 1), QString());
    QCOMPARE(c.get("CarDevice").toInt(), 7);
    QCOMPARE(c.get("CarModel").toString(), QString("ГАЗель"));
    QCOMPARE(c.get("CarNumber").toString(), QString("А123ВС77"));
    QCOMPARE(c.get("CarRoute").toString(), QString("Route 5"));
    QCOMPARE(c.get("CarDrivers").toString(), QString("Иванов, Петров"));
    QCOMPARE(c.get("CarAlias").toString(), QString("Seven"));
    QCOMPARE(c.get("CarTelNum").toString(), QString("+70000000007"));
    QCOMPARE(c.get("CarCheckPointsFile").toString(), QString("cp/seven.txt"));
    QCOMPARE(c.set("CarIndex", 2), QString());
    QCOMPARE(c.get("CarDevice").toInt(), 42);
    // A blank CSV field is read back as an empty string, not as an error.
    QCOMPARE(c.get("CarModel").toString(), QString());
    QCOMPARE(c.get("CarIndex").toInt(), 2);
    // Group 2 exists but has no cars; indexReadsOutOfRange uses it for the car-of-an-empty-group
    // row.
    QCOMPARE(c.set("GroupIndex", 2), QString());
    QCOMPARE(c.get("GroupName").toString(), QString("Empty"));
    QCOMPARE(c.get("GroupCarsNum").toInt(), 0);
    QCOMPARE(c.get("GroupIndex").toInt(), 2);
}

void InterfaceTest::indexReadsOutOfRange_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("car");
    QTest::addColumn<QString>("property");
    // The rows cover zero, one past the end, negative indexes and a car index inside an empty
    // group.
    QTest::newRow("group 0") << 0 << 1 << "GroupName";
    QTest::newRow("group past the end") << 3 << 1 << "GroupCarsNum";
    QTest::newRow("negative group") << -1 << 1 << "GroupFileName";
    QTest::newRow("car 0") << 1 << 0 << "CarModel";
    QTest::newRow("car past the end") << 1 << 3 << "CarDevice";
    QTest::newRow("car of an empty group") << 2 << 1 << "CarNumber";
}

void InterfaceTest::indexReadsOutOfRange()
{
    QFETCH(int, group);
    QFETCH(int, car);
    QFETCH(QString, property);
    // Writing an out-of-range index is accepted; OutOfRange is reported only when a property is
    // read.
    QCOMPARE(m_a->set("GroupIndex", group), QString());
    QCOMPARE(m_a->set("CarIndex", car), QString());
    QString err;
    QVERIFY(!m_a->get(property, &err).isValid());
    QCOMPARE(err, kErr + "OutOfRange");
    // A bad read must leave the server running and answering.
    QCOMPARE(m_a->get("GroupsNum").toInt(), 2); // the server is still there
}

void InterfaceTest::readsBeforeComputing()
{
    // A new connection gets selections and results of its own, so nothing computed for another
    // client is visible to it.
    Client fresh(m_bus.connect("fresh"));
    QCOMPARE(fresh.get("ComputingBusy").toInt(), 0);
    for (const char *p : {"TripsNum", "TripCrdEntriesNum", "TrackCrdsArray", "TripEntriesNum", "EntryStartLatitude",
                          "EntryStartLongitude"}) {
        QString err;
        QVERIFY(!fresh.get(p, &err).isValid());
        QCOMPARE(err, kErr + "NotComputed");
    }
    QString error;
    // The block reader fails with the text "nothing computed" where the property read fails with
    // NotComputed.
    QVERIFY(!readTrackCrdsArray(fresh.connection(), &error));
    QVERIFY(error.contains("nothing computed"));
}

void InterfaceTest::computeTrip()
{
    Client &c = *m_a;
    const int before = m_sinkA.endComputing;
    // compute returns once the call is answered, and by then ComputingBusy already reads 0;
    // OnEndComputing may still be on its way, so the test waits up to 10 s for the counter.
    QCOMPARE(c.compute("north.grp", 7, kFrom, kTo), QString());
    QCOMPARE(c.get("ComputingBusy").toInt(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_sinkA.endComputing > before; }, 10000));
    QCOMPARE(m_sinkA.lastTrips, 1);
    QCOMPARE(c.get("TripsNum").toInt(), 1);
    QCOMPARE(c.set("TripIndex", 1), QString());
    QCOMPARE(c.get("TripCrdEntriesNum").toInt(), m_drivePoints);

    const QVariant arr = c.get("TrackCrdsArray");
    QVERIFY(arr.isValid());
    const QList<double> coords = doubles(arr);
    // The track is flat, kTrackStride doubles per point and each field at its own kTrack* offset.
    QCOMPARE(coords.size(), m_drivePoints * kTrackStride);
    const QDateTime start(QDate(2010, 8, 30), QTime(8, 0), Qt::UTC);
    QCOMPARE(coords[kTrackTime], double(start.toSecsSinceEpoch()));
    QCOMPARE(coords[kTrackLongitude], 37.6);
    QCOMPARE(coords[kTrackLatitude], 55.75);
    QCOMPARE(coords[kTrackSpeed], 40.0);
    QCOMPARE(coords[kTrackCourse], 90.0);
    // Offset 5 is the second record's time, one second after the first; this offset and the 60*5
    // and 460*5 below use 5 as the stride.
    QCOMPARE(coords[5 + kTrackTime], double(start.toSecsSinceEpoch() + 1));

    // All twelve lists answer; the drive has one park, one speeding, one pulse on input 1.
    const QList<QPair<QString, QString>> lists = {{"parks", ""},         {"blinds", ""},        {"power_off", ""},
                                                  {"over_speed", ""},    {"sensor_on", "num1"}, {"sensor_on", "num2"},
                                                  {"sensor_on", "num3"}, {"sensor_on", "num4"}, {"sensor_on", "num5"},
                                                  {"sensor_on", "num6"}, {"sensor_on", "num7"}, {"sensor_on", "num8"}};
    // Index for index with lists: one park, no blinds and no power_off, one over_speed, and one
    // pulse on num1 from the "10000000" inputs.
    const QList<int> expected = {1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < lists.size(); ++i) {
        // Type and kind are two separate properties; an empty kind picks the lists that have no
        // kinds.
        QCOMPARE(c.set("TripEntriesListTypeName", lists[i].first), QString());
        QCOMPARE(c.set("TripEntriesListKindName", lists[i].second), QString());
        QString err;
        QCOMPARE(c.get("TripEntriesNum", &err).toInt(), expected[i]);
        QCOMPARE(err, QString());
    }
    QCOMPARE(c.set("TripEntriesListTypeName", "parks"), QString());
    QCOMPARE(c.set("TripEntriesListKindName", ""), QString());
    QCOMPARE(c.set("EntryIndex", 1), QString());
    QCOMPARE(c.get("EntryStartLatitude").toDouble(), 55.75);
    // The park starts at record 60, the first of the 400 standing records.
    QCOMPARE(c.get("EntryStartLongitude").toDouble(), coords[60 * 5 + kTrackLongitude]);
    QCOMPARE(c.get("EntryStartTime").toDouble(), coords[60 * 5 + kTrackTime]);
    // It ends at record 460, the first record of the 120 km/h run, which is why EntryMaxSpeed is
    // 120.
    QCOMPARE(c.get("EntryEndTime").toDouble(), coords[460 * 5 + kTrackTime]);
    QCOMPARE(c.get("EntryEndLongitude").toDouble(), coords[460 * 5 + kTrackLongitude]);
    QVERIFY(c.get("EntryEndLatitude").isValid());
    QCOMPARE(c.get("EntryMaxSpeed").toDouble(), 120.0); // the record that ends the stop is already fast

    QString err;
    // The drive has a single park, so entry 2 is out of range.
    QCOMPARE(c.set("EntryIndex", 2), QString());
    QVERIFY(!c.get("EntryStartLatitude", &err).isValid());
    QCOMPARE(err, kErr + "OutOfRange");
    QCOMPARE(c.set("TripIndex", 2), QString());
    QVERIFY(!c.get("TripCrdEntriesNum", &err).isValid());
    QCOMPARE(err, kErr + "OutOfRange");
    QCOMPARE(c.set("TripIndex", 1), QString());
    // A type that is not known and a sensor kind past num8 both give UnknownList on read, not on
    // write.
    QCOMPARE(c.set("TripEntriesListTypeName", "fuel"), QString());
    QVERIFY(!c.get("TripEntriesNum", &err).isValid());
    QCOMPARE(err, kErr + "UnknownList");
    QCOMPARE(c.set("TripEntriesListTypeName", "sensor_on"), QString());
    QCOMPARE(c.set("TripEntriesListKindName", "num9"), QString());
    QVERIFY(!c.get("TripEntriesNum", &err).isValid());
    QCOMPARE(err, kErr + "UnknownList");
    // Together with TripIndex 1 above, this leaves trip 1 selected, and trackBlockMatchesProperty
    // reads that track.
    QCOMPARE(c.set("TripEntriesListKindName", "num1"), QString());
}

void InterfaceTest::trackBlockMatchesProperty()
{
    const QList<double> coords = doubles(m_a->get("TrackCrdsArray"));
    QString error;
    // The block reader has to give exactly the same doubles as the property, in count, in points
    // and element by element.
    const auto block = readTrackCrdsArray(m_a->connection(), &error);
    QVERIFY2(block, qPrintable(error));
    QCOMPARE(block->count(), coords.size());
    QCOMPARE(block->points(), qsizetype(m_drivePoints));
    QVERIFY(std::equal(coords.begin(), coords.end(), block->data()));
    // The block outlives newer computations of the same client.
    QCOMPARE(m_a->compute("north.grp", 42, kFrom, kTo), QString());
    QCOMPARE(m_a->get("TripsNum").toInt(), 0);
    QCOMPARE(block->data()[kTrackLatitude], 55.75);
    // Trip 1 no longer exists for this client, so the block reader now fails with "out of range".
    QVERIFY(!readTrackCrdsArray(m_a->connection(), &error));
    QVERIFY(error.contains("out of range"));
}

void InterfaceTest::startComputingErrors_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("error");
    QTest::newRow("text that does not parse") << "north.grp" << 7 << "30/08/2010 00:00:00" << kTo << "BadPeriod";
    QTest::newRow("no such date") << "north.grp" << 7 << "31.02.2010 00:00:00" << kTo << "BadPeriod";
    // Hour 24 is refused even though it could be read as the next midnight.
    QTest::newRow("hour 24") << "north.grp" << 7 << kFrom << "30.08.2010 24:00:00"
                             << "BadPeriod";
    QTest::newRow("empty text") << "north.grp" << 7 << "" << kTo << "BadPeriod";
    QTest::newRow("unknown group") << "south.grp" << 7 << kFrom << kTo << "UnknownGroup";
    // A group argument shaped like a path is just an unknown file id.
    QTest::newRow("group given as a path") << "/etc/passwd" << 7 << kFrom << kTo << "UnknownGroup";
    QTest::newRow("unknown device") << "north.grp" << 8 << kFrom << kTo << "UnknownDevice";
    // Device 7 exists, but not in empty.grp, so the device has to belong to the group that is
    // given.
    QTest::newRow("device of another group") << "empty.grp" << 7 << kFrom << kTo << "UnknownDevice";
}

void InterfaceTest::startComputingErrors()
{
    QFETCH(QString, group);
    QFETCH(int, device);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, error);
    Client &c = *m_b;
    // The arguments are group, device, from, to, a string and an int, the signature "sisssi" that
    // busctlClient uses as well.
    const QDBusMessage r = c.call("StartComputing", {group, device, from, to, QString("GSM"), 0});
    QCOMPARE(r.errorName(), kErr + error);
    // The client's wait ends, and its later reads give the same error.
    QCOMPARE(c.get("ComputingBusy").toInt(), 0);
    for (const char *p : {"TripsNum", "TripCrdEntriesNum", "TripEntriesNum"}) {
        QString err;
        QVERIFY(!c.get(p, &err).isValid());
        QCOMPARE(err, kErr + error);
    }
    // Wrong argument types are refused by signature.
    QCOMPARE(c.call("StartComputing", {group, QString("7"), from, to, QString("GSM"), 0}).errorName(),
             QString("org.freedesktop.DBus.Error.InvalidArgs"));
}

void InterfaceTest::writeErrors_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("text into an index") << "GroupIndex" << QVariant("1") << kErr + "InvalidArgument";
    QTest::newRow("double into an index") << "CarIndex" << QVariant(1.5) << kErr + "InvalidArgument";
    QTest::newRow("integer into a name") << "TripEntriesListTypeName" << QVariant(3) << kErr + "InvalidArgument";
    QTest::newRow("read-only count") << "GroupsNum" << QVariant(5) << kErr + "ReadOnly";
    QTest::newRow("read-only track") << "TrackCrdsArray" << QVariant::fromValue(QList<double>{1, 2})
                                     << kErr + "ReadOnly";
    QTest::newRow("unknown property") << "FuelLevel" << QVariant(1) << kErr + "UnknownProperty";
}

void InterfaceTest::writeErrors()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    // set returns the server's error name, which is compared as a whole.
    QCOMPARE(m_b->set(property, value), error);
    QString err;
    // A read of an unknown property also gives UnknownProperty.
    QVERIFY(!m_b->get("NoSuchThing", &err).isValid());
    QCOMPARE(err, kErr + "UnknownProperty");
}

void InterfaceTest::twoClients()
{
    Client &a = *m_a;
    Client &b = *m_b;
    // Group, car and list selections are per connection: A's group 1 and B's group 2 live side by
    // side.
    QCOMPARE(a.set("GroupIndex", 1), QString());
    QCOMPARE(b.set("GroupIndex", 2), QString());
    QCOMPARE(a.set("CarIndex", 1), QString());
    QCOMPARE(a.get("GroupName").toString(), QString("Парк \"Север\", колонна 1"));
    QCOMPARE(b.get("GroupName").toString(), QString("Empty"));
    QCOMPARE(a.get("CarDevice").toInt(), 7);

    // A computes a trip, B an empty period: neither sees the other's result.
    QCOMPARE(a.compute("north.grp", 7, kFrom, kTo), QString());
    // With from and to swapped the period runs backwards, and this gives 0 trips, not BadPeriod.
    QCOMPARE(b.compute("north.grp", 7, kTo, kFrom), QString());
    QCOMPARE(a.get("TripsNum").toInt(), 1);
    QCOMPARE(b.get("TripsNum").toInt(), 0);
    QCOMPARE(a.set("TripEntriesListTypeName", "over_speed"), QString());
    QCOMPARE(a.set("TripEntriesListKindName", ""), QString());
    QCOMPARE(b.set("TripEntriesListTypeName", "sensor_on"), QString());
    QCOMPARE(b.set("TripEntriesListKindName", "num1"), QString());
    QCOMPARE(a.get("TripEntriesListTypeName").toString(), QString("over_speed"));
    QCOMPARE(a.get("TripEntriesNum").toInt(), 1);
    QCOMPARE(a.get("GroupName").toString(), QString("Парк \"Север\", колонна 1"));

    // Both at once: two computations in flight, each answered to its client.
    const QVariantList args{QString("north.grp"), 7, kFrom, kTo, QString("GSM"), 0};
    QDBusMessage ma = QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, "StartComputing");
    ma.setArguments(args);
    QDBusMessage mb = QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, "StartComputing");
    mb.setArguments({QString("north.grp"), 42, kFrom, kTo, QString("GSM"), 0});
    QVERIFY(a.connection().send(ma));
    QVERIFY(b.connection().send(mb));
    // Polls until both clients are idle and both can answer TripsNum, for at most 30 s.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return a.get("ComputingBusy").toInt() == 0 && b.get("ComputingBusy").toInt() == 0 &&
                a.get("TripsNum").isValid() && b.get("TripsNum").isValid();
        },
        30000));
    // Each client got the answer for its own device: device 7 has one trip, device 42 none.
    QCOMPARE(a.get("TripsNum").toInt(), 1);
    QCOMPARE(b.get("TripsNum").toInt(), 0);

    // A client that leaves takes its state with it; the other is untouched.
    {
        Client c(m_bus.connect("shortLived"));
        QCOMPARE(c.set("GroupIndex", 2), QString());
        // Closing the connection drops that client's state; A's GroupIndex stays 1.
        QDBusConnection::disconnectFromBus("shortLived");
    }
    QCOMPARE(a.get("GroupIndex").toInt(), 1);
}

void InterfaceTest::parametersAndSignals()
{
    QDBusMessage r = m_a->call("Parameters");
    QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(r.signature(), QString("a{sd}"));
    const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
    QMap<QString, double> values;
    // The reply's a{sd} is demarshalled into a map from name to value.
    arg >> values;
    QCOMPARE(values.value("min_parking_s"), 300.0);
    QCOMPARE(values.value("speed_limit_kmh"), 90.0);
    QCOMPARE(values.size(), 10);

    const int before = m_sinkA.parameters;
    // A change made through B is announced to A as well, so OnChangeParameters goes to every
    // listener.
    QCOMPARE(m_b->call("SetParameter", {QString("speed_limit_kmh"), 130.0}).type(), QDBusMessage::ReplyMessage);
    QVERIFY(QTest::qWaitFor([&] { return m_sinkA.parameters > before; }, 10000));
    QCOMPARE(m_a->compute("north.grp", 7, kFrom, kTo), QString());
    QCOMPARE(m_a->set("TripEntriesListTypeName", "over_speed"), QString());
    QCOMPARE(m_a->set("TripEntriesListKindName", ""), QString());
    QCOMPARE(m_a->get("TripEntriesNum").toInt(), 0); // 120 km/h is now within the limit
    // Sets the limit back to 90 so that later tests see the default again.
    QCOMPARE(m_b->call("SetParameter", {QString("speed_limit_kmh"), 90.0}).type(), QDBusMessage::ReplyMessage);

    QCOMPARE(m_b->call("SetParameter", {QString("no_such"), 1.0}).errorName(), kErr + "InvalidArgument");
    // A negative value for a known name is refused by the server itself.
    QCOMPARE(m_b->call("SetParameter", {QString("gap_s"), -1.0}).errorName(), kErr + "InvalidArgument");
    // An int where a double is expected fails the signature check on the bus.
    QCOMPARE(m_b->call("SetParameter", {QString("gap_s"), 1}).errorName(),
             QString("org.freedesktop.DBus.Error.InvalidArgs"));
}

void InterfaceTest::carsListSignal()
{
    const int before = m_sinkA.carsLists;
    // The CLI runs as a separate process that writes to the same store.
    QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", "77", "--group", "empty.grp", "--model", "Bus"}), 0);
    // The server notices commits of other processes and announces them.
    QVERIFY(QTest::qWaitFor([&] { return m_sinkA.carsLists > before; }, 10000));
    QCOMPARE(m_b->set("GroupIndex", 2), QString());
    // Device 77 is now in empty.grp, which had no cars until this point.
    QCOMPARE(m_b->get("GroupCarsNum").toInt(), 1);

    const int data = m_sinkA.onlineData;
    const QString csv = m_bus.tempPath("bus77.csv");
    QVERIFY(writeFile(csv, TelemetryBuilder().run(5, 20).csv().toUtf8()));
    QCOMPARE(m_bus.runCli({"import", "--device", "77", csv}), 0);
    // Importing telemetry raises OnReceiveOnlineData carrying the device number.
    QVERIFY(QTest::qWaitFor([&] { return m_sinkA.onlineData > data; }, 10000));
    QCOMPARE(m_sinkA.lastDevice, 77);

    const int params = m_sinkA.parameters;
    // Parameters set through the CLI raise the same signal that SetParameter does.
    QCOMPARE(m_bus.runCli({"parameters", "set", "min_parking_s", "300"}), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_sinkA.parameters > params; }, 10000));
}

void InterfaceTest::periodInLocalTime()
{
    // A server whose local zone is UTC+9: 17:00 local is 08:00 UTC, the drive's start.
    PrivateBus tokyo;
    // An empty seed and a zone for the server only; this bus is separate from m_bus.
    QVERIFY(tokyo.start(QString(), "Asia/Tokyo"));
    QCOMPARE(tokyo.runCli({"group", "add", "--file-id", "g", "--name", "G"}), 0);
    QCOMPARE(tokyo.runCli({"vehicle", "add", "--device", "1", "--group", "g"}), 0);
    const QString csv = tokyo.tempPath("one.csv");
    QVERIFY(writeFile(csv, TelemetryBuilder().run(3, 10).csv().toUtf8()));
    QCOMPARE(tokyo.runCli({"import", "--device", "1", csv}), 0);
    Client c(tokyo.connect("tokyo"));
    // 17:00:01 local is 08:00:01 UTC, which skips the first of the 3 records at 08:00:00 and
    // leaves 2.
    QCOMPARE(c.compute("g", 1, "30.08.2010 17:00:01", "30.08.2010 18:00:00"), QString());
    QCOMPARE(c.get("TripCrdEntriesNum").toInt(), 2);
    // 16:59:59 local is 07:59:59 UTC, before every record, so there are no trips.
    QCOMPARE(c.compute("g", 1, "30.08.2010 07:00:00", "30.08.2010 16:59:59"), QString());
    QCOMPARE(c.get("TripsNum").toInt(), 0);
}

QString InterfaceTest::runTool(const QString &program, const QStringList &args, int *exitCode)
{
    QProcess p;
    // stderr is merged into the output so that error names printed by a failing tool can be
    // searched for.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A timeout of 60 s gives an exit code of -1 and empty output.
    if (!p.waitForFinished(60000)) {
        *exitCode = -1;
        return {};
    }
    *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

void InterfaceTest::gdbusClient()
{
    if (QStandardPaths::findExecutable("gdbus").isEmpty())
        QSKIP("gdbus not installed (Debian package libglib2.0-bin)");
    // Each gdbus call is a connection of its own, so it sees the defaults:
    // group 1, car 1, trip 1, entry 1, list "parks".
    const QStringList base{"call",   "--address",     m_bus.address(), "--dest",
                           kBusName, "--object-path", kObjectPath,     "--method"};
    // gdbus prints the reply as a tuple holding a variant, for example "(<2>,)" for the int 2.
    auto get = [&](const QString &prop, int *rc) {
        return runTool("gdbus", base + QStringList{"org.freedesktop.DBus.Properties.Get", kInterface, prop}, rc)
            .trimmed();
    };
    int rc = 0;
    QCOMPARE(get("GroupsNum", &rc), QString("(<2>,)"));
    QCOMPARE(get("GroupName", &rc), QString("(<'Парк \"Север\", колонна 1'>,)"));
    QCOMPARE(get("GroupFileName", &rc), QString("(<'north.grp'>,)"));
    QCOMPARE(get("GroupCarsNum", &rc), QString("(<2>,)"));
    QCOMPARE(get("CarDevice", &rc), QString("(<7>,)"));
    QCOMPARE(get("CarNumber", &rc), QString("(<'А123ВС77'>,)"));
    QCOMPARE(get("ComputingBusy", &rc), QString("(<0>,)"));
    QCOMPARE(get("TripEntriesListTypeName", &rc), QString("(<'parks'>,)"));
    // This new connection has computed nothing, so the read fails with a nonzero exit code and the
    // error name in the output.
    const QString notComputed = get("TripsNum", &rc);
    QVERIFY(rc != 0);
    QVERIFY2(notComputed.contains("org.polytrace.Kestrava.Error.NotComputed"), qPrintable(notComputed));

    const QString all = runTool("gdbus", base + QStringList{"org.freedesktop.DBus.Properties.GetAll", kInterface}, &rc);
    QCOMPARE(rc, 0);
    for (const char *p :
         {"'GroupsNum': <2>", "'CarModel': <'ГАЗель'>", "'CarTelNum'", "'CarCheckPointsFile'", "'GroupIndex': <1>"})
        QVERIFY2(all.contains(p), qPrintable(all));
    QVERIFY(!all.contains("TripsNum")); // cannot be answered yet, so left out

    // Each Set runs in a process of its own, so these writes do not change what later gdbus calls
    // or the Qt clients see; "()" is the empty reply.
    for (const char *w : {"GroupIndex", "CarIndex", "TripIndex", "EntryIndex"})
        QCOMPARE(runTool("gdbus", base + QStringList{"org.freedesktop.DBus.Properties.Set", kInterface, w, "<2>"}, &rc)
                     .trimmed(),
                 QString("()"));
    QCOMPARE(runTool("gdbus",
                     base +
                         QStringList{"org.freedesktop.DBus.Properties.Set", kInterface, "TripEntriesListKindName",
                                     "<'num2'>"},
                     &rc)
                 .trimmed(),
             QString("()"));
    // The Set goes through with any variant, so a string for an index is refused by the server
    // with InvalidArgument, not by the bus.
    const QString wrongType = runTool(
        "gdbus", base + QStringList{"org.freedesktop.DBus.Properties.Set", kInterface, "GroupIndex", "<'x'>"}, &rc);
    QVERIFY(rc != 0 && wrongType.contains("InvalidArgument"));

    QCOMPARE(
        runTool("gdbus",
                base + QStringList{QString(kInterface) + ".StartComputing", "north.grp", "7", kFrom, kTo, "GSM", "0"},
                &rc)
            .trimmed(),
        QString("()"));
    const QString bad = runTool(
        "gdbus", base + QStringList{QString(kInterface) + ".StartComputing", "north.grp", "7", "soon", kTo, "GSM", "0"},
        &rc);
    QVERIFY(rc != 0 && bad.contains("BadPeriod"));
    const QString params = runTool("gdbus", base + QStringList{QString(kInterface) + ".Parameters"}, &rc);
    QVERIFY2(rc == 0 && params.contains("'min_parking_s': 300.0"), qPrintable(params));

    // The introspection XML has to list the methods, signals and properties that are checked
    // below.
    const QString xml = runTool(
        "gdbus", {"introspect", "--address", m_bus.address(), "--dest", kBusName, "--object-path", kObjectPath}, &rc);
    QCOMPARE(rc, 0);
    for (const char *member :
         {"StartComputing", "TrackCrdsBlock", "OnChangeCarsLists", "OnReceiveOnlineData", "OnCloseServer",
          "OnChangeParameters", "OnEndComputing", "TrackCrdsArray", "EntryStartLongitude"})
        QVERIFY2(xml.contains(member), member);
}

void InterfaceTest::busctlClient()
{
    if (QStandardPaths::findExecutable("busctl").isEmpty())
        QSKIP("busctl not installed (Debian package systemd)");
    const QStringList base{"--address=" + m_bus.address()};
    int rc = 0;
    // busctl prints the type letter in front of the value, for example "i 2".
    QCOMPARE(runTool("busctl", base + QStringList{"get-property", kBusName, kObjectPath, kInterface, "GroupsNum"}, &rc)
                 .trimmed(),
             QString("i 2"));
    QCOMPARE(runTool("busctl", base + QStringList{"get-property", kBusName, kObjectPath, kInterface, "CarAlias"}, &rc)
                 .trimmed(),
             QString("s \"Seven\""));
    QCOMPARE(runTool("busctl",
                     base + QStringList{"set-property", kBusName, kObjectPath, kInterface, "CarIndex", "i", "2"}, &rc)
                 .trimmed(),
             QString());
    QCOMPARE(rc, 0);
    // busctl takes the signature "sisssi" followed by one word for each argument and prints
    // nothing for an empty reply.
    QCOMPARE(runTool("busctl",
                     base +
                         QStringList{"call", kBusName, kObjectPath, kInterface, "StartComputing", "sisssi", "north.grp",
                                     "7", kFrom, kTo, "GSM", "0"},
                     &rc)
                 .trimmed(),
             QString());
    QCOMPARE(rc, 0);
    const QString unknown = runTool("busctl",
                                    base +
                                        QStringList{"call", kBusName, kObjectPath, kInterface, "StartComputing",
                                                    "sisssi", "nowhere", "7", kFrom, kTo, "GSM", "0"},
                                    &rc);
    // The group "nowhere" does not exist, and the error text contains "no group".
    QVERIFY2(rc != 0 && unknown.contains("no group"), qPrintable(unknown));
    const QString ro = runTool(
        "busctl", base + QStringList{"set-property", kBusName, kObjectPath, kInterface, "TripsNum", "i", "2"}, &rc);
    // Writing TripsNum fails with a message that contains "read-only".
    QVERIFY2(rc != 0 && ro.contains("read-only"), qPrintable(ro));
}

void InterfaceTest::trackAboveArrayLimit()
{
    // 2.6 million points (a month at 1 Hz): 104 MB, above the 64 MiB array limit.
    constexpr int kPoints = 2'600'000;
    // Device 900 goes into empty.grp; the points are then written straight into the store, without
    // the CLI.
    QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", "900", "--group", "empty.grp"}), 0);
    {
        QString err;
        const auto store = Store::open(m_bus.databasePath(), Store::Mode::ReadWrite, &err);
        QVERIFY2(store, qPrintable(err));
        // All inserts are in one transaction and are committed together below.
        Store::Transaction transaction(*store);
        QVERIFY(transaction.active());
        const std::int64_t t0 = QDateTime(QDate(2010, 8, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        for (int i = 0; i < kPoints; ++i) {
            Position p;
            p.timeMs = t0 + i * 1000LL;
            // Longitude cycles through 1000 steps and latitude rises by 1e-7 per record, so the
            // last point, i = 2,599,999, is expected at lon 37 + 999e-5 and lat 55 + 0.2599999.
            p.lon = 37.0 + (i % 1000) * 1e-5;
            p.lat = 55.0 + i * 1e-7;
            p.speed = 30;
            QVERIFY(store->insertPosition(900, p));
        }
        QVERIFY(transaction.commit());
    }
    Client &c = *m_b;
    // The period covers all of August at one record per second.
    QCOMPARE(c.compute("empty.grp", 900, "01.08.2010 00:00:00", "01.09.2010 00:00:00"), QString());
    QCOMPARE(c.get("TripCrdEntriesNum").toInt(), kPoints);
    QString err;
    // The property refuses a track this large with TooLarge, yet the block reader below returns
    // every point.
    QVERIFY(!c.get("TrackCrdsArray", &err).isValid());
    QCOMPARE(err, kErr + "TooLarge");
    const auto block = readTrackCrdsArray(c.connection(), &err);
    QVERIFY2(block, qPrintable(err));
    QCOMPARE(block->count(), qsizetype(kPoints) * kTrackStride);
    const double *last = block->data() + qsizetype(kPoints - 1) * kTrackStride;
    QCOMPARE(last[kTrackLatitude], 55.0 + (kPoints - 1) * 1e-7);
    QCOMPARE(last[kTrackLongitude], 37.0 + ((kPoints - 1) % 1000) * 1e-5);
}

void InterfaceTest::killedServerIsReactivated()
{
    // This runs last, because it kills the server that the other tests share.
    const uint pid = m_bus.serverPid(m_a->connection());
    QVERIFY(pid > 0);
    // Group 2 is set before the kill so that a reset to 1 afterwards can be seen.
    QCOMPARE(m_a->set("GroupIndex", 2), QString());
    QVERIFY(::kill(static_cast<pid_t>(pid), SIGKILL) == 0);
    QVERIFY(
        QTest::qWaitFor([&] { return !m_a->connection().interface()->isServiceRegistered(kBusName).value(); }, 10000));
    // The next call starts a new server by activation; the data is still there,
    // this client's selections are back to their defaults.
    QCOMPARE(m_a->get("GroupsNum").toInt(), 2);
    const uint again = m_bus.serverPid(m_a->connection());
    QVERIFY(again > 0 && again != pid);
    // The selection is back to its default of 1, since per-client state died with the old process.
    QCOMPARE(m_a->get("GroupIndex").toInt(), 1);
    QCOMPARE(m_a->compute("north.grp", 7, kFrom, kTo), QString());
    QCOMPARE(m_a->get("TripCrdEntriesNum").toInt(), m_drivePoints);

    // A polite stop announces itself.
    const int before = m_sinkA.closeServer;
    // SIGTERM, unlike SIGKILL, lets the server send OnCloseServer before it exits.
    QVERIFY(::kill(static_cast<pid_t>(again), SIGTERM) == 0);
    QVERIFY(QTest::qWaitFor([&] { return m_sinkA.closeServer > before; }, 10000));
}

// A core application is enough, and qWaitFor runs its event loop so that the bus signals reach
// SignalSink.
QTEST_GUILESS_MAIN(InterfaceTest)
#include "test_interface.moc"
