// The server under load: a bus that keeps answering while another process
// writes, and a cap on the results all connections hold.
#include "core/store.h"
#include "tests/support/private_bus.h"

#include <QTest>

#include <sqlite3.h>

using namespace kestrava;
using namespace kestrava::test;

class LimitsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void writerHoldingTheDatabase();
    void oldestResultsReleased();

private:
    PrivateBus m_bus;
};

namespace {

constexpr int kPoints = 10000; // 400,000 bytes of track per result

} // namespace

void LimitsTest::initTestCase()
{
    // Two results fit under the cap, a third does not.
    qputenv("KESTRAVA_RESULTS_MB", "1");
    QVERIFY(m_bus.start());
    QCOMPARE(m_bus.runCli({"group", "add", "--file-id", "fleet", "--name", "Fleet"}), 0);
    QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", "1", "--group", "fleet"}), 0);
    QString err;
    const auto store = Store::open(m_bus.databasePath(), Store::Mode::ReadWrite, &err);
    QVERIFY2(store, qPrintable(err));
    Store::Transaction transaction(*store);
    QVERIFY(transaction.active());
    const std::int64_t t0 = QDateTime(QDate(2010, 8, 30), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
    for (int i = 0; i < kPoints; ++i) {
        Position p;
        p.timeMs = t0 + i * 1000LL;
        p.lon = 37.6 + i * 0.0001;
        p.lat = 55.75;
        p.speed = 25;
        QVERIFY(store->insertPosition(1, p));
    }
    QVERIFY(transaction.commit());
}

// Another process holds the write lock, as an import does for its whole file.
void LimitsTest::writerHoldingTheDatabase()
{
    Client c(m_bus.connect("reader"));
    QCOMPARE(c.get("GroupsNum").toInt(), 1); // the server runs

    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(m_bus.databasePath().toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE groups SET name = 'Held'", nullptr, nullptr, nullptr),
             SQLITE_OK);

    // Reads answer from the last commit.
    QString error;
    QCOMPARE(c.get("GroupName", &error).toString(), QStringLiteral("Fleet"));
    QCOMPARE(c.compute("fleet", 1, "30.08.2010 00:00:00", "31.08.2010 00:00:00"), QString());
    QCOMPARE(c.get("TripCrdEntriesNum").toInt(), kPoints);
    // A write fails with a reason instead of waiting for the import.
    const QDBusMessage r = c.call(QStringLiteral("SetParameter"), {QStringLiteral("gap_s"), 700.0});
    QCOMPARE(r.errorName(), QStringLiteral("org.polytrace.Kestrava.Error.Database"));
    QVERIFY2(r.errorMessage().contains("the database is busy"), qPrintable(r.errorMessage()));
    // So does a second import, or a command that writes.
    const QString file = m_bus.tempPath("second.csv");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("time,lon,lat\n2010-08-31T08:00:00Z,37.6,55.75\n");
    f.close();
    QString err;
    QCOMPARE(m_bus.runCli({"import", "--device", "1", file}, nullptr, &err), 1);
    QVERIFY2(err.contains("the database is busy: another import or command is writing to it"), qPrintable(err));
    QCOMPARE(m_bus.runCli({"parameters", "set", "gap_s", "700"}, nullptr, &err), 1);
    QVERIFY2(err.contains("the database is busy"), qPrintable(err));

    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(c.call(QStringLiteral("SetParameter"), {QStringLiteral("gap_s"), 700.0}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(m_bus.runCli({"import", "--device", "1", file}), 0);
}

void LimitsTest::oldestResultsReleased()
{
    Client a(m_bus.connect("a"));
    Client b(m_bus.connect("b"));
    Client c(m_bus.connect("c"));
    for (Client *x : {&a, &b, &c})
        QCOMPARE(x->compute("fleet", 1, "30.08.2010 00:00:00", "31.08.2010 00:00:00"), QString());
    QString error;
    QVERIFY(!a.get("TripCrdEntriesNum", &error).isValid());
    QCOMPARE(error, QStringLiteral("org.polytrace.Kestrava.Error.Released"));
    QCOMPARE(a.get("ComputingBusy").toInt(), 0);
    QCOMPARE(b.get("TripCrdEntriesNum").toInt(), kPoints);
    QCOMPARE(c.get("TripCrdEntriesNum").toInt(), kPoints);

    // Computing again releases the oldest of the others.
    QCOMPARE(a.compute("fleet", 1, "30.08.2010 00:00:00", "31.08.2010 00:00:00"), QString());
    QCOMPARE(a.get("TripCrdEntriesNum").toInt(), kPoints);
    QVERIFY(!b.get("TripCrdEntriesNum", &error).isValid());
    QCOMPARE(error, QStringLiteral("org.polytrace.Kestrava.Error.Released"));
    QCOMPARE(c.get("TripCrdEntriesNum").toInt(), kPoints);
}

QTEST_GUILESS_MAIN(LimitsTest)
#include "test_limits.moc"
