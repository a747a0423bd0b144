// The store's rules, once per backend: the same calls must give the same
// answers on SQLite and on PostgreSQL, down to what the bus reports.
#include "core/store.h"
#include "tests/kestrava/test_stores.h"
#include "tests/support/private_bus.h"
#include "tests/support/telemetry_builder.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <map>

using namespace kestrava;
using namespace kestrava::test;

class StoreTest : public QObject {
    Q_OBJECT
private slots:
    void groupsVehiclesParameters_data() { KESTRAVA_BACKEND_ROWS(); }
    void groupsVehiclesParameters();
    void positionRules_data() { KESTRAVA_BACKEND_ROWS(); }
    void positionRules();
    void schemaVersions_data() { KESTRAVA_BACKEND_ROWS(); }
    void schemaVersions();
    void copyBetweenStores_data();
    void copyBetweenStores();
    void sameAnswersOnTheBus_data() { KESTRAVA_BACKEND_ROWS(); }
    void sameAnswersOnTheBus();

private:
    std::unique_ptr<Store> open(const QString &location)
    {
        QString error;
        auto store = Store::open(location, Store::Mode::ReadWrite, &error);
        if (!store)
            qWarning("%s", qPrintable(error));
        return store;
    }

    TestStores m_stores;
    std::map<QString, QVariantList> m_busAnswers; // by backend
};

namespace {

Position at(std::int64_t timeMs, double lon = 37.0)
{
    Position p;
    p.timeMs = timeMs;
    p.lon = lon;
    p.lat = 55.0;
    p.speed = 30;
    return p;
}

std::vector<Position> all(Store &store, int device)
{
    std::vector<Position> out;
    store.readPositions(device, INT64_MIN, INT64_MAX, out);
    return out;
}

int runKestrava(const QStringList &args, QString *out = nullptr, QString *err = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(KESTRAVA_TEST_BINARY), args);
    if (!p.waitForFinished(120000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

void StoreTest::groupsVehiclesParameters()
{
    QFETCH(QString, backend);
    KESTRAVA_SKIP_WITHOUT(backend);
    const QString location = m_stores.create(backend);
    {
        auto store = open(location);
        QVERIFY(store);
        QVERIFY(store->isNew());
    }
    auto store = open(location);
    QVERIFY(store);
    QVERIFY(!store->isNew());

    const std::int64_t lists = store->listsFingerprint();
    QString error;
    // Text is a value, never SQL, whatever it holds.
    const QString hostile = QStringLiteral("g'); DROP TABLE groups; --");
    QVERIFY2(store->addGroup({0, QStringLiteral("north"), QStringLiteral("Север"), {}, {}}, &error), qPrintable(error));
    QVERIFY2(store->addGroup({0, hostile, QStringLiteral("Юг \"2\""), QStringLiteral("a\nb"), {}}, &error),
             qPrintable(error));
    QVERIFY(!store->addGroup({0, QStringLiteral("north"), QStringLiteral("again"), {}, {}}, &error));
    QVERIFY2(error.contains(QLatin1String("north")), qPrintable(error));
    QCOMPARE(store->groupCount(), 2);
    QCOMPARE(store->groupAt(1)->fileId, QStringLiteral("north"));
    QCOMPARE(store->groupAt(2)->name, QStringLiteral("Юг \"2\""));
    QVERIFY(!store->groupAt(0) && !store->groupAt(3));
    const auto south = store->groupByFileId(hostile);
    QVERIFY(south);
    QCOMPARE(south->address, QStringLiteral("a\nb"));

    for (const int device : {7, 3})
        QVERIFY2(store->addVehicle({device, south->id, QStringLiteral("ГАЗель %1").arg(device), {}, {}, {}, {}, {}, {}},
                                   &error),
                 qPrintable(error));
    QVERIFY(!store->addVehicle({7, south->id, {}, {}, {}, {}, {}, {}, {}}, &error));
    QVERIFY(!store->addVehicle({8, 999999, {}, {}, {}, {}, {}, {}, {}}, &error)); // no such group
    QCOMPARE(store->vehicleCount(south->id), 2);
    QCOMPARE(store->vehicleAt(south->id, 1)->device, 3); // in device order
    QCOMPARE(store->vehicleByDevice(7)->model, QStringLiteral("ГАЗель 7"));
    QVERIFY(!store->vehicleByDevice(8));
    QVERIFY(store->listsFingerprint() != lists);

    const std::int64_t parameters = store->parametersFingerprint();
    QVERIFY(store->setParameter(QStringLiteral("gap_s"), 700.25));
    QVERIFY(store->setParameter(QStringLiteral("gap_s"), 1e-9));
    QCOMPARE(store->parameters().at(QStringLiteral("gap_s")), 1e-9);
    QVERIFY(store->parametersFingerprint() != parameters);
}

void StoreTest::positionRules()
{
    QFETCH(QString, backend);
    KESTRAVA_SKIP_WITHOUT(backend);
    auto store = open(m_stores.create(backend));
    QVERIFY(store);
    const std::int64_t t0 = 1'280'000'000'000;
    // More than one chunk, given newest first, with a time given twice.
    const int n = static_cast<int>(PositionBlocks::kChunkPositions) + 5000;
    {
        Store::Transaction transaction(*store);
        QVERIFY(transaction.active());
        store->resetPositionCounts();
        for (int i = n - 1; i >= 0; --i)
            QVERIFY(store->insertPosition(1, at(t0 + i * 1000LL)));
        QVERIFY(store->insertPosition(1, at(t0 + 5 * 1000LL, 99.0)));
        QVERIFY(store->notePositionsChanged(1));
        QVERIFY(transaction.commit());
    }
    QCOMPARE(store->positionCounts().added + store->positionCounts().replaced + store->positionCounts().repeated,
             std::int64_t(n + 1));
    auto stored = all(*store, 1);
    QCOMPARE(stored.size(), std::size_t(n));
    QVERIFY(std::is_sorted(stored.begin(), stored.end(),
                           [](const Position &a, const Position &b) { return a.timeMs < b.timeMs; }));
    QCOMPARE(stored[5].lon, 99.0); // the later of the two
    QCOMPARE(store->lastChangedDevice(), 1);
    QCOMPARE(store->positionSpan(1)->first, t0);
    QCOMPARE(store->positionSpan(1)->second, t0 + (n - 1) * 1000LL);
    QVERIFY(!store->positionSpan(2));

    // Times stored before are replaced, new ones added, in one pass.
    const std::int64_t positions = store->positionsFingerprint();
    {
        Store::Transaction transaction(*store);
        store->resetPositionCounts();
        for (int i = 0; i < 3000; ++i)
            QVERIFY(store->insertPosition(1, at(t0 + i * 1500LL, 50.0)));
        QVERIFY(store->notePositionsChanged(1));
        QVERIFY(transaction.commit());
    }
    QCOMPARE(store->positionCounts().replaced, std::int64_t(1500));
    QCOMPARE(store->positionCounts().added, std::int64_t(1500));
    QVERIFY(store->positionsFingerprint() != positions);
    stored = all(*store, 1);
    QCOMPARE(stored.size(), std::size_t(n + 1500));
    QCOMPARE(stored[4].lon, 50.0); // t0 + 3000 ms, replaced
    QCOMPARE(stored[2].lon, 50.0); // t0 + 1500 ms, added between
    QCOMPARE(stored[3].lon, 37.0);

    // Periods: both ends inclusive, cut inside blocks.
    std::vector<Position> period;
    QVERIFY(store->readPositions(1, t0 + 10'000, t0 + 20'000'000, period));
    const auto expected = std::count_if(stored.begin(), stored.end(), [&](const Position &p) {
        return p.timeMs >= t0 + 10'000 && p.timeMs <= t0 + 20'000'000;
    });
    QCOMPARE(static_cast<std::int64_t>(period.size()), static_cast<std::int64_t>(expected));
    QCOMPARE(period.front().timeMs, t0 + 10'000);
    QCOMPARE(period.back().timeMs, t0 + 20'000'000);
    period.clear();
    QVERIFY(store->readPositions(1, t0 + n * 1000LL, INT64_MAX, period));
    QVERIFY(period.empty());

    // A transaction not committed leaves nothing, not even a revision.
    const std::int64_t before = store->positionsFingerprint();
    {
        Store::Transaction transaction(*store);
        for (int i = 0; i < 10000; ++i)
            QVERIFY(store->insertPosition(2, at(t0 + i * 1000LL)));
        QVERIFY(store->notePositionsChanged(2));
    }
    QVERIFY(all(*store, 2).empty());
    QCOMPARE(store->positionsFingerprint(), before);

    // Outside a transaction a position is stored at once.
    QVERIFY(store->insertPosition(2, at(t0)));
    QCOMPARE(all(*store, 2).size(), std::size_t(1));
}

void StoreTest::schemaVersions()
{
    QFETCH(QString, backend);
    KESTRAVA_SKIP_WITHOUT(backend);
    const QString location = m_stores.create(backend);
    {
        auto store = open(location);
        QVERIFY(store);
        QString error;
        QVERIFY(store->addGroup({0, QStringLiteral("kept"), QStringLiteral("Kept"), {}, {}}, &error));
    }
    // The layout of stores made before the schema had a version.
    QString error;
    QVERIFY2(TestStores::exec(location, QStringLiteral("DROP TABLE schema_version"), &error), qPrintable(error));
    {
        auto store = open(location);
        QVERIFY(store);
        QVERIFY(!store->isNew());
        QCOMPARE(store->groupByFileId(QStringLiteral("kept"))->name, QStringLiteral("Kept"));
    }
    QVERIFY2(TestStores::exec(location, QStringLiteral("UPDATE schema_version SET version = version"), &error),
             qPrintable(error));

    // A newer Kestrava's store is refused, untouched.
    QVERIFY(TestStores::exec(location, QStringLiteral("UPDATE schema_version SET version = 99"), &error));
    QVERIFY(!Store::open(location, Store::Mode::ReadWrite, &error));
    QVERIFY2(error.contains(QLatin1String("schema version 99")) &&
                 error.contains(QStringLiteral("(%1)").arg(Store::kSchemaVersion)),
             qPrintable(error));
}

void StoreTest::copyBetweenStores_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("sqlite to postgresql") << "sqlite"
                                          << "postgresql";
    QTest::newRow("postgresql to sqlite") << "postgresql"
                                          << "sqlite";
    QTest::newRow("sqlite to sqlite") << "sqlite"
                                      << "sqlite";
}

void StoreTest::copyBetweenStores()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    KESTRAVA_SKIP_WITHOUT(from);
    KESTRAVA_SKIP_WITHOUT(to);
    const QString source = m_stores.create(from);
    const QString target = m_stores.create(to);
    const std::int64_t t0 = 1'280'000'000'000;
    {
        auto s = open(source);
        QVERIFY(s);
        QString error;
        QVERIFY(s->addGroup({0, QStringLiteral("a"), QStringLiteral("A"), {}, {}}, &error));
        QVERIFY(s->addGroup({0, QStringLiteral("b"), QStringLiteral("Б"), QStringLiteral("addr"), {}}, &error));
        const auto b = s->groupByFileId(QStringLiteral("b"));
        for (const int device : {1, 2, 3})
            QVERIFY(s->addVehicle({device, b->id, QStringLiteral("m%1").arg(device), {}, {}, {}, {}, {}, {}}, &error));
        Store::Transaction transaction(*s);
        // Three days at 1 Hz with a gap of a month: several read windows.
        for (int i = 0; i < 3 * 86400; i += 7)
            QVERIFY(s->insertPosition(1, at(t0 + i * 1000LL + (i > 86400 ? 30LL * 86400 * 1000 : 0), i * 1e-6)));
        for (int i = 0; i < 5000; ++i)
            QVERIFY(s->insertPosition(3, at(t0 + i * 1000LL)));
        QVERIFY(transaction.commit());
        QVERIFY(s->setParameter(QStringLiteral("gap_s"), 777));
    }
    QString out, err;
    QCOMPARE(runKestrava({"copy", "--from", source, "--to", target}, &out, &err), 0);
    QVERIFY2(out.contains(QLatin1String("2 groups (0 already there), 3 vehicles (0 already there), 1 parameters")),
             qPrintable(out));
    {
        auto s = open(source);
        auto t = open(target);
        QVERIFY(s && t);
        QCOMPARE(t->groupCount(), 2);
        QCOMPARE(t->groupAt(2)->address, QStringLiteral("addr"));
        QCOMPARE(t->vehicleCount(t->groupByFileId(QStringLiteral("b"))->id), 3);
        QCOMPARE(t->vehicleByDevice(2)->model, QStringLiteral("m2"));
        QCOMPARE(t->parameters().at(QStringLiteral("gap_s")), 777.0);
        for (const int device : {1, 2, 3}) {
            const auto a = all(*s, device), b = all(*t, device);
            QCOMPARE(b.size(), a.size());
            QVERIFY(std::equal(a.begin(), a.end(), b.begin(), [](const Position &x, const Position &y) {
                return x.timeMs == y.timeMs && x.lon == y.lon;
            }));
        }
        QVERIFY(out.contains(QStringLiteral("%1 positions (%1 new, 0 replaced)").arg(all(*s, 1).size() + 5000)));
    }
    // Again: nothing doubles.
    QCOMPARE(runKestrava({"copy", "--from", source, "--to", target}, &out, &err), 0);
    QVERIFY2(out.contains(QLatin1String("0 groups (2 already there), 0 vehicles (3 already there)")) &&
                 out.contains(QLatin1String(" (0 new, ")),
             qPrintable(out));
    {
        auto t = open(target);
        QCOMPARE(t->groupCount(), 2);
        QCOMPARE(all(*t, 3).size(), std::size_t(5000));
    }
    // A target that disagrees is refused whole.
    const QString other = m_stores.create(to);
    {
        auto t = open(other);
        QString error;
        QVERIFY(t->addGroup({0, QStringLiteral("z"), QStringLiteral("Z"), {}, {}}, &error));
        QVERIFY(t->addVehicle({2, t->groupByFileId(QStringLiteral("z"))->id, {}, {}, {}, {}, {}, {}, {}}, &error));
    }
    QCOMPARE(runKestrava({"copy", "--from", source, "--to", other}, &out, &err), 1);
    QVERIFY2(err.contains(QLatin1String("device 2")) && err.contains(QLatin1String("nothing copied")), qPrintable(err));
    QCOMPARE(open(other)->groupCount(), 1);
    QVERIFY(all(*open(other), 1).empty());
    // A source that holds no fleet is an error, not an empty copy.
    QCOMPARE(runKestrava({"copy", "--from", m_stores.create(from), "--to", other}, &out, &err), 1);
    QVERIFY2(err.contains(QLatin1String("no database")) || err.contains(QLatin1String("holds no Kestrava store")),
             qPrintable(err));
}

void StoreTest::sameAnswersOnTheBus()
{
    QFETCH(QString, backend);
    KESTRAVA_SKIP_WITHOUT(backend);
    PrivateBus bus;
    bus.setDatabase(m_stores.create(backend));
    QVERIFY(bus.start());
    QCOMPARE(bus.runCli({"group", "add", "--file-id", "fleet", "--name", "Fleet"}), 0);
    QCOMPARE(bus.runCli({"vehicle", "add", "--device", "4", "--group", "fleet"}), 0);
    TelemetryBuilder drive;
    TelemetryBuilder::Extra pulse;
    pulse.inputs = QStringLiteral("10000000");
    drive.run(600, 40).run(900, 0).silence(1200).run(300, 110).run(5, 40, pulse).run(600, 60);
    const QString file = bus.tempPath("drive.csv");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(drive.csv().toUtf8());
    f.close();
    QCOMPARE(bus.runCli({"import", "--device", "4", file}), 0);

    Client c(bus.connect(QStringLiteral("answers-") + backend));
    QCOMPARE(c.compute("fleet", 4, "30.08.2010 00:00:00", "31.08.2010 00:00:00"), QString());
    QVariantList answers;
    for (const char *name : {"GroupsNum", "TripsNum", "TripCrdEntriesNum", "TripEntriesNum"})
        answers << c.get(QLatin1String(name));
    answers << QVariant::fromValue(doublesOf(c.get("TrackCrdsArray")));
    for (int i = 1; i <= answers[3].toInt(); ++i) {
        QCOMPARE(c.set("EntryIndex", i), QString());
        for (const char *name : {"TripEntriesListTypeName", "EntryStartTime", "EntryEndTime", "EntryMaxSpeed"})
            answers << c.get(QLatin1String(name));
    }
    QCOMPARE(answers[2].toInt(), drive.records());
    QVERIFY(answers[3].toInt() > 0);
    m_busAnswers[backend] = answers;
    if (m_busAnswers.count(QStringLiteral("sqlite")) && backend != QLatin1String("sqlite"))
        QCOMPARE(answers, m_busAnswers[QStringLiteral("sqlite")]);
}

QTEST_GUILESS_MAIN(StoreTest)
#include "test_store.moc"
