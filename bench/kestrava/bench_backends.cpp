// The two store backends side by side, in one run: importing a GPX of
// 1,000,000 points with the kestrava command, seeding the demo fleet's week
// and building all its tracks over the bus (StartComputing, then the track
// through TrackCrdsBlock), and reading a 5,000,000-point period of one
// vehicle from the store. Prints seconds per backend and PostgreSQL/SQLite.
//
// PostgreSQL: the server named by KESTRAVA_TEST_PG (as the test command
// exports it), else a throwaway one started here with scripts/test-postgres.sh.
#include "core/store.h"
#include "tests/kestrava/test_stores.h"
#include "tests/support/private_bus.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// kGpxPoints sizes the generated import file, kReadPoints the positions written and then read
// back, and kDemoVehicles the exact count a demo-week build must find to count as done.
constexpr int kGpxPoints = 1'000'000;
constexpr int kReadPoints = 5'000'000;
constexpr int kDemoVehicles = 12;

// Writes kGpxPoints points one second apart and returns the path, or an empty string when the file
// cannot be opened. Longitude runs 3600 steps in one direction, then 3600 in the other: i = 3599
// gives 37.9599, i = 3601 gives 37.5999.
QString makeGpx(const QString &path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"bench\" "
              "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n");
    const QDateTime start(QDate(2010, 8, 1), QTime(0, 0), Qt::UTC);
    QByteArray chunk;
    for (int i = 0; i < kGpxPoints; ++i) {
        const double lon = 37.6 + (i % 3600) * 1e-4 * ((i / 3600) % 2 ? -1 : 1);
        chunk += "<trkpt lat=\"" + QByteArray::number(55.75 + (i % 600) * 1e-5, 'f', 7) + "\" lon=\"" +
            QByteArray::number(lon, 'f', 7) + "\"><ele>150.0</ele><time>" +
            start.addSecs(i).toString(Qt::ISODate).toLatin1() + "</time></trkpt>\n";
        // Writing out once the chunk passes 1 MiB keeps only about one chunk in memory instead of
        // the whole file.
        if (chunk.size() > (1 << 20)) {
            out.write(chunk);
            chunk.clear();
        }
    }
    out.write(chunk);
    out.write("</trkseg></trk></gpx>\n");
    return path;
}

// Appends --database and the store location to the arguments and waits with no timeout. It returns
// the exit code, or -1 when the process crashed, so only 0 means success.
int kestravaCli(const QString &location, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(KESTRAVA_TEST_BINARY), args + QStringList{QStringLiteral("--database"), location});
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A false return from work turns the time into -1, the value Figures uses for a stage that was not
// measured.
double seconds(const std::function<bool()> &work)
{
    QElapsedTimer t;
    t.start();
    return work() ? static_cast<double>(t.nsecsElapsed()) / 1e9 : -1;
}

// Each time stays -1 until its stage succeeds. buildPoints holds the track points of the last
// build run.
struct Figures {
    double import = -1;
    double seed = -1;
    double build = -1;
    double read = -1;
    qint64 buildPoints = 0;
};

// Each stage gets its own new store of the given backend. Any failure returns early, leaving that
// stage and all later ones at -1, which main counts as a failed run.
Figures measure(TestStores &stores, const QString &backend, const QString &gpx)
{
    Figures f;
    // Import: one command, one transaction, as a user runs it.
    const QString importStore = stores.create(backend);
    // The group and the vehicle must exist before the import can name device 1; this setup is not
    // timed.
    if (kestravaCli(importStore, {"group", "add", "--file-id", "g", "--name", "G"}) != 0 ||
        kestravaCli(importStore, {"vehicle", "add", "--device", "1", "--group", "g"}) != 0)
        return f;
    f.import = seconds([&] { return kestravaCli(importStore, {"import", "--device", "1", gpx}) == 0; });

    // The demo week: the server seeds its new store, then every vehicle's week is built.
    PrivateBus bus;
    bus.setDatabase(stores.create(backend));
    if (!bus.start(QStringLiteral(POLYTRACE_DEMO_FLEET), QStringLiteral("UTC")))
        return f;
    Client c(bus.connect(QStringLiteral("bench-") + backend));
    // The timed read is the first request to the freshly started server, so it includes all the
    // server does before it answers. A group count of zero counts as a failure.
    f.seed = seconds([&] { return c.get(QStringLiteral("GroupsNum")).toInt() > 0; });
    std::vector<std::pair<QString, int>> vehicles;
    const int groups = c.get(QStringLiteral("GroupsNum")).toInt();
    for (int g = 1; g <= groups; ++g) {
        // GroupIndex and CarIndex, counted from 1, select what the following reads return, so each
        // set must come before its gets.
        c.set(QStringLiteral("GroupIndex"), g);
        const QString file = c.get(QStringLiteral("GroupFileName")).toString();
        for (int k = 1; k <= c.get(QStringLiteral("GroupCarsNum")).toInt(); ++k) {
            c.set(QStringLiteral("CarIndex"), k);
            vehicles.emplace_back(file, c.get(QStringLiteral("CarDevice")).toInt());
        }
    }
    // Best of three: the first build may meet the server still settling its new data.
    auto build = [&] {
        // Reset on each run, so the total is for one build, not the sum of three.
        f.buildPoints = 0;
        for (const auto &[group, device] : vehicles) {
            // compute returns an error text that is empty on success; the built track is then read
            // from the same connection.
            if (!c.compute(group, device, QStringLiteral("30.08.2010 00:00:00"), QStringLiteral("06.09.2010 00:00:00"))
                     .isEmpty())
                return false;
            QString error;
            const auto track = readTrackCrdsArray(c.connection(), &error);
            if (!track)
                return false;
            f.buildPoints += static_cast<qint64>(track->points());
        }
        // A run counts only when exactly kDemoVehicles vehicles were listed.
        return vehicles.size() == kDemoVehicles;
    };
    for (int run = 0; run < 3; ++run) {
        const double s = seconds(build);
        if (s < 0)
            return f;
        // The first successful run sets the time and later runs keep the minimum. A failed run
        // ends measure with build at its last value.
        f.build = f.build < 0 ? s : std::min(f.build, s);
    }

    // A long period of one vehicle, read straight from the store.
    QString error;
    const auto store = Store::open(stores.create(backend), Store::Mode::ReadWrite, &error);
    if (!store)
        return f;
    const std::int64_t t0 = QDateTime(QDate(2010, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    {
        // All inserts go in one transaction; if the commit fails, read stays -1.
        Store::Transaction transaction(*store);
        for (int i = 0; i < kReadPoints; ++i) {
            Position p;
            // Device 7 gets one position a second from t0, so 5,000,000 points span about 57.9
            // days.
            p.timeMs = t0 + i * 1000LL;
            p.lon = 37.6 + (i % 3600) * 1e-5;
            p.lat = 55.75;
            p.speed = 40;
            store->insertPosition(7, p);
        }
        if (!transaction.commit())
            return f;
    }
    std::vector<Position> out;
    double best = -1;
    for (int run = 0; run < 3; ++run) {
        // Swapping with an empty vector frees the capacity, so each run allocates its result
        // afresh.
        std::vector<Position>().swap(out);
        // The last point lies at t0 + 4,999,999,000 ms, below the end given here.
        const double s = seconds([&] { return store->readPositions(7, t0, t0 + kReadPoints * 1000LL, out); });
        // A read that does not return every inserted point leaves read at -1.
        if (out.size() != static_cast<std::size_t>(kReadPoints))
            return f;
        best = best < 0 ? s : std::min(best, s);
    }
    f.read = best;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString serverDir;
    // Without a given server, the script starts one and prints its directory. That directory
    // becomes the socket host in KESTRAVA_TEST_PG, which the stores created later read.
    if (testPostgres().isEmpty()) {
        QProcess start;
        start.start(QStringLiteral(KESTRAVA_PG_SCRIPT), {QStringLiteral("start")});
        start.waitForFinished(-1);
        serverDir = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
        if (start.exitCode() != 0 || serverDir.isEmpty()) {
            std::fprintf(stderr, "cannot start a PostgreSQL server: %s\n", start.readAllStandardError().constData());
            return 1;
        }
        qputenv("KESTRAVA_TEST_PG",
                QStringLiteral("postgresql://kestrava@/postgres?host=%1/socket").arg(serverDir).toUtf8());
    }
    QTemporaryDir dir;
    const QString gpx = makeGpx(dir.filePath(QStringLiteral("1m.gpx")));
    Figures sqlite, postgres;
    {
        TestStores stores;
        sqlite = measure(stores, QStringLiteral("sqlite"), gpx);
        postgres = measure(stores, QStringLiteral("postgresql"), gpx);
    }
    // Only a server started by this run is stopped.
    if (!serverDir.isEmpty())
        QProcess::execute(QStringLiteral(KESTRAVA_PG_SCRIPT), {QStringLiteral("stop"), serverDir});

    std::printf("%-56s %10s %12s %10s\n", "", "SQLite s", "PostgreSQL s", "PG/SQLite");
    auto row = [](const char *what, double a, double b) {
        // The ratio is PostgreSQL over SQLite. It prints 0.00 when either time is -1 or zero.
        std::printf("%-56s %10.3f %12.3f %10.2f\n", what, a, b, a > 0 && b > 0 ? b / a : 0.0);
    };
    row("import of a 1M-point GPX (kestrava import)", sqlite.import, postgres.import);
    row("demo week: server start and seed", sqlite.seed, postgres.seed);
    row("demo week: 12 vehicles built over the bus (best of 3)", sqlite.build, postgres.build);
    row("5M-point period read (best of 3)", sqlite.read, postgres.read);
    std::printf("demo week points built: SQLite %lld, PostgreSQL %lld\n", static_cast<long long>(sqlite.buildPoints),
                static_cast<long long>(postgres.buildPoints));
    // Fails when any import, build or read time is missing, or when the two backends built
    // different point totals. The seed time is not checked.
    const bool ok = sqlite.import > 0 && postgres.import > 0 && sqlite.build > 0 && postgres.build > 0 &&
        sqlite.read > 0 && postgres.read > 0 && sqlite.buildPoints == postgres.buildPoints;
    return ok ? 0 : 1;
}
