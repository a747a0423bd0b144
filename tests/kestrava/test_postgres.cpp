// What only a shared PostgreSQL store has: several servers on one store,
// a server that goes away and comes back, one that cannot be reached, and
// a lock held by someone else.
#include "core/importer.h"
#include "core/store.h"
#include "tests/kestrava/test_stores.h"
#include "tests/support/private_bus.h"
#include "tests/support/telemetry_builder.h"

#include <kestrava/interface.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <libpq-fe.h>

using namespace kestrava;
using namespace kestrava::test;

// Records when each change signal arrived.
class SignalLog : public QObject {
    Q_OBJECT
public:
    QElapsedTimer clock;
    qint64 lists = -1, online = -1, parameters = -1;
    int onlineDevice = 0;
    void reset()
    {
        lists = online = parameters = -1;
        clock.restart();
    }
public slots:
    void onChangeCarsLists() { lists = clock.elapsed(); }
    void onReceiveOnlineData(int device)
    {
        online = clock.elapsed();
        onlineDevice = device;
    }
    void onChangeParameters() { parameters = clock.elapsed(); }
};

class PostgresTest : public QObject {
    Q_OBJECT
private slots:
    void unreachableAtStart_data();
    void unreachableAtStart();
    void twoServersOneStore();
    void importCutByRestart();
    void lockedTableKeepsTheBusAnswering();

private:
    TestStores m_stores;
};

namespace {

#define SKIP_WITHOUT_POSTGRES() KESTRAVA_SKIP_WITHOUT(QStringLiteral("postgresql"))

bool watch(Client &c, SignalLog *log)
{
    for (const char *sig : {"OnChangeCarsLists", "OnReceiveOnlineData", "OnChangeParameters"}) {
        const bool withInt = QByteArray(sig) == "OnReceiveOnlineData";
        const QByteArray slot = QByteArray("1on") + QByteArray(sig).mid(2) + (withInt ? "(int)" : "()");
        if (!c.connection().connect(kBusName, kObjectPath, kInterface, sig, log, slot.constData()))
            return false;
    }
    return true;
}

QString writeLog(const QString &path, const TelemetryBuilder &b)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(b.csv().toUtf8());
    return path;
}

} // namespace

void PostgresTest::unreachableAtStart_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason");
    // Nothing listens on port 1; the password must never be shown.
    QTest::newRow("refused") << "postgresql://fleet:s3cr3t@127.0.0.1:1/fleet"
                             << "127.0.0.1"
                             << "refused";
    QTest::newRow("no socket") << "postgres:///fleet?host=/nonexistent/kestrava&password=s3cr3t"
                               << "/nonexistent/kestrava"
                               << "No such file or directory";
}

void PostgresTest::unreachableAtStart()
{
    QFETCH(QString, location);
    QFETCH(QString, host);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!Store::open(location, Store::Mode::ReadWrite, &error));
    QVERIFY2(error.contains(host) && error.contains(reason) && !error.contains(QLatin1String("s3cr3t")),
             qPrintable(error));

    // The server and the commands say the same and stop.
    PrivateBus bus;
    bus.setDatabase(location);
    QString err;
    QCOMPARE(bus.runCli({"group", "list"}, nullptr, &err), 1);
    QVERIFY2(err.contains(host) && err.contains(reason) && !err.contains(QLatin1String("s3cr3t")), qPrintable(err));
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRAVA_DATABASE"), location);
    server.setProcessEnvironment(env);
    server.start(QStringLiteral(KESTRAVA_TEST_BINARY), {});
    QVERIFY(server.waitForFinished(30000));
    QCOMPARE(server.exitCode(), 1);
    const QString serverErr = QString::fromUtf8(server.readAllStandardError());
    QVERIFY2(serverErr.contains(host) && !serverErr.contains(QLatin1String("s3cr3t")), qPrintable(serverErr));
}

void PostgresTest::twoServersOneStore()
{
    SKIP_WITHOUT_POSTGRES();
    const QString location = m_stores.create(QStringLiteral("postgresql"));
    PrivateBus busA, busB;
    busA.setDatabase(location);
    busB.setDatabase(location);
    QVERIFY(busA.start());
    QVERIFY(busB.start());
    Client a(busA.connect(QStringLiteral("two-a")));
    Client b(busB.connect(QStringLiteral("two-b")));
    SignalLog logA, logB;
    QVERIFY(watch(a, &logA));
    QVERIFY(watch(b, &logB));
    QCOMPARE(a.get("GroupsNum").toInt(), 0); // both servers run
    QCOMPARE(b.get("GroupsNum").toInt(), 0);
    QVERIFY(busA.serverPid(a.connection()) != busB.serverPid(b.connection()));

    // A group and a vehicle written through one bus's side reach the other's clients within a second.
    logB.reset();
    QCOMPARE(busA.runCli({"group", "add", "--file-id", "depot", "--name", "Депо"}), 0);
    QVERIFY(QTest::qWaitFor([&] { return logB.lists >= 0; }, 3000));
    QVERIFY2(logB.lists < 1000, qPrintable(QString::number(logB.lists)));
    QCOMPARE(b.get("GroupsNum").toInt(), 1);
    logB.reset();
    QCOMPARE(busA.runCli({"vehicle", "add", "--device", "12", "--group", "depot"}), 0);
    QVERIFY(QTest::qWaitFor([&] { return logB.lists >= 0; }, 3000));
    QVERIFY2(logB.lists < 1000, qPrintable(QString::number(logB.lists)));

    // Positions: OnReceiveOnlineData with the device on both.
    TelemetryBuilder drive;
    drive.run(600, 40);
    logA.reset();
    logB.reset();
    QCOMPARE(busB.runCli({"import", "--device", "12", writeLog(busB.tempPath("d.csv"), drive)}), 0);
    QVERIFY(QTest::qWaitFor([&] { return logA.online >= 0 && logB.online >= 0; }, 3000));
    QVERIFY2(logA.online < 1000, qPrintable(QString::number(logA.online)));
    QCOMPARE(logA.onlineDevice, 12);
    QCOMPARE(logB.onlineDevice, 12);

    // A parameter set on one server's bus is announced on the other's.
    logB.reset();
    QCOMPARE(a.call(QStringLiteral("SetParameter"), {QStringLiteral("gap_s"), 900.0}).type(),
             QDBusMessage::ReplyMessage);
    QVERIFY(QTest::qWaitFor([&] { return logB.parameters >= 0; }, 3000));
    QVERIFY2(logB.parameters < 1000, qPrintable(QString::number(logB.parameters)));

    // And their computations agree.
    QCOMPARE(a.compute("depot", 12, "30.08.2010 00:00:00", "31.08.2010 00:00:00"), QString());
    QCOMPARE(b.compute("depot", 12, "30.08.2010 00:00:00", "31.08.2010 00:00:00"), QString());
    QCOMPARE(a.get("TripCrdEntriesNum").toInt(), 600);
    QCOMPARE(doublesOf(a.get("TrackCrdsArray")), doublesOf(b.get("TrackCrdsArray")));
}

void PostgresTest::importCutByRestart()
{
    SKIP_WITHOUT_POSTGRES();
    if (qEnvironmentVariableIsEmpty("KESTRAVA_TEST_PG_CTL"))
        QSKIP("the test server cannot be restarted from here (KESTRAVA_TEST_PG_CTL)");
    const QString location = m_stores.create(QStringLiteral("postgresql"));
    QString error;
    auto store = Store::open(location, Store::Mode::ReadWrite, &error);
    QVERIFY2(store, qPrintable(error));
    QVERIFY(store->addGroup({0, QStringLiteral("g"), QStringLiteral("G"), {}, {}}, &error));
    QVERIFY(store->addVehicle({5, store->groupByFileId(QStringLiteral("g"))->id, {}, {}, {}, {}, {}, {}, {}}, &error));
    const std::int64_t positions = store->positionsFingerprint();
    {
        Store::Transaction transaction(*store);
        QVERIFY(transaction.active());
        // Past a chunk, so blocks were written before the server goes.
        const int n = static_cast<int>(PositionBlocks::kChunkPositions) + 100;
        for (int i = 0; i < n; ++i) {
            Position p;
            p.timeMs = 1'280'000'000'000 + i * 1000LL;
            QVERIFY(store->insertPosition(5, p));
        }
        QVERIFY(restartTestPostgres());
        Position p;
        p.timeMs = 1'290'000'000'000;
        for (int i = 0; i < int(PositionBlocks::kChunkPositions) && store->insertPosition(5, p); ++i)
            p.timeMs += 1000;
        QVERIFY(!transaction.commit());
        QVERIFY2(store->lastError().contains(QLatin1String("lost")), qPrintable(store->lastError()));
    }
    // The next call makes a new connection, and nothing of the import is there.
    std::vector<Position> out;
    QVERIFY2(store->readPositions(5, INT64_MIN, INT64_MAX, out), qPrintable(store->lastError()));
    QVERIFY(out.empty());
    QCOMPARE(store->positionsFingerprint(), positions);
    // An import through the same store now succeeds.
    TelemetryBuilder drive;
    drive.run(120, 30);
    const QString file =
        writeLog(QDir::temp().filePath(QStringLiteral("kestrava-restart-%1.csv").arg(getpid())), drive);
    const ImportReport r = importLog(*store, 5, file);
    QFile::remove(file);
    QVERIFY2(r.fatal.isEmpty(), qPrintable(r.fatal));
    QCOMPARE(r.added, std::int64_t(120));
}

void PostgresTest::lockedTableKeepsTheBusAnswering()
{
    SKIP_WITHOUT_POSTGRES();
    const QString location = m_stores.create(QStringLiteral("postgresql"));
    PrivateBus bus;
    bus.setDatabase(location);
    QVERIFY(bus.start());
    QCOMPARE(bus.runCli({"group", "add", "--file-id", "g", "--name", "G"}), 0);
    Client c(bus.connect(QStringLiteral("locked")));
    QCOMPARE(c.get("GroupsNum").toInt(), 1);

    // Someone holds the tables, as a careless maintenance job would.
    PGconn *holder = PQconnectdb(location.toUtf8().constData());
    QCOMPARE(PQstatus(holder), CONNECTION_OK);
    PGresult *r = PQexec(holder, "BEGIN; LOCK TABLE groups, vehicles, revisions IN ACCESS EXCLUSIVE MODE");
    QCOMPARE(PQresultStatus(r), PGRES_COMMAND_OK);
    PQclear(r);

    QElapsedTimer clock;
    clock.start();
    QString errorName;
    c.get("GroupsNum", &errorName); // an answer or an error, either at once
    const qint64 took = clock.elapsed();
    QVERIFY2(took < 250, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QDBusMessage ping =
        QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    clock.restart();
    QCOMPARE(c.connection().call(ping, QDBus::Block, 1000).type(), QDBusMessage::ReplyMessage);
    QVERIFY(clock.elapsed() < 250);

    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    QCOMPARE(c.get("GroupsNum").toInt(), 1);
}

QTEST_GUILESS_MAIN(PostgresTest)
#include "test_postgres.moc"
