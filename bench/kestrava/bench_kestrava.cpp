// Speed of the Kestrava server: computing a trip over 1,000,000 positions,
// moving its TrackCrdsArray (40 MB) over the bus, importing a GPX of
// 1,000,000 points made from a real 1 Hz drive (when ../shared/data is
// present) in time order, with 7.7 % of its times repeated and reversed,
// beside GPSBabel reading the same files, and the latency of bus reads while
// an import runs.
#include "core/importer.h"
#include "core/store.h"
#include "core/trip_computation.h"
#include "tests/support/private_bus.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <benchmark/benchmark.h>

using namespace kestrava;
using namespace kestrava::test;

namespace {

constexpr int kPoints = 1'000'000;
const QString kGroup = QStringLiteral("bench");

std::vector<Position> syntheticDrive(int n)
{
    std::vector<Position> out;
    out.reserve(static_cast<std::size_t>(n));
    const std::int64_t t0 = QDateTime(QDate(2010, 8, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    double lon = 37.6;
    for (int i = 0; i < n; ++i) {
        Position p;
        p.timeMs = t0 + i * 1000LL;
        // Ten-minute cycles: drive, speed up, stand.
        const int phase = i % 600;
        p.speed = phase < 400 ? 50 : phase < 450 ? 110 : 0;
        // Out and back each cycle, so the drive stays near Moscow.
        lon += ((i / 600) % 2 ? -1 : 1) * p.speed / 3.6 / 63000.0;
        p.lon = lon;
        p.lat = 55.75;
        p.course = 90;
        p.power = (i % 50000) < 100 ? 0.0 : 12.6;
        p.inputs = static_cast<std::int16_t>((i % 3000) < 5 ? 1 : 0);
        p.satellites = 9;
        out.push_back(p);
    }
    return out;
}

// One private bus with one vehicle of kPoints positions, shared by the benchmarks.
struct Fixture {
    PrivateBus bus;
    std::unique_ptr<Client> client;
    bool ok = false;

    Fixture()
    {
        if (!bus.start() || bus.runCli({"group", "add", "--file-id", kGroup, "--name", "Bench"}) != 0 ||
            bus.runCli({"vehicle", "add", "--device", "1", "--group", kGroup}) != 0)
            return;
        QString err;
        const auto store = Store::open(bus.databasePath(), Store::Mode::ReadWrite, &err);
        if (!store)
            return;
        Store::Transaction transaction(*store);
        if (!transaction.active())
            return;
        for (const Position &p : syntheticDrive(kPoints))
            store->insertPosition(1, p);
        if (!transaction.commit())
            return;
        client = std::make_unique<Client>(bus.connect("bench"));
        ok = client->compute(kGroup, 1, "01.08.2010 00:00:00", "01.09.2010 00:00:00").isEmpty() &&
            client->get("TripCrdEntriesNum").toInt() == kPoints;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_ComputeTripOverBus(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    for (auto _ : state) {
        // StartComputing, then the client's poll of ComputingBusy until it reads 0.
        const QString err = f.client->compute(kGroup, 1, "01.08.2010 00:00:00", "01.09.2010 00:00:00");
        if (!err.isEmpty())
            state.SkipWithError(qPrintable(err));
    }
    state.counters["points"] = kPoints;
}
BENCHMARK(BM_ComputeTripOverBus)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ComputeTripFromStore(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    TripRequest request;
    request.databasePath = f.bus.databasePath();
    request.device = 1;
    request.fromMs = 0;
    request.toMs = INT64_MAX;
    request.nowMs = QDateTime::currentMSecsSinceEpoch();
    for (auto _ : state) {
        const TripResult r = computeTrip(request);
        benchmark::DoNotOptimize(r.points);
    }
}
BENCHMARK(BM_ComputeTripFromStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CleanAndDetect(benchmark::State &state)
{
    const std::vector<Position> drive = syntheticDrive(kPoints);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Position> copy = drive;
        state.ResumeTiming();
        const TripResult r = computeTripFrom(copy, Thresholds(), QDateTime::currentMSecsSinceEpoch());
        benchmark::DoNotOptimize(r.points);
    }
}
BENCHMARK(BM_CleanAndDetect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackCrdsArrayBlock(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    double sum = 0;
    for (auto _ : state) {
        QString err;
        const auto block = readTrackCrdsArray(f.client->connection(), &err);
        if (!block) {
            state.SkipWithError(qPrintable(err));
            break;
        }
        // Touch every page, as a renderer would.
        for (qsizetype i = 0; i < block->count(); i += 512)
            sum += block->data()[i];
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kPoints) * kTrackStride * 8);
}
BENCHMARK(BM_TrackCrdsArrayBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackCrdsArrayProperty(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    for (auto _ : state) {
        const QVariant v = f.client->get("TrackCrdsArray");
        const auto list = qdbus_cast<QList<double>>(v.value<QDBusArgument>());
        if (list.size() != qsizetype(kPoints) * kTrackStride)
            state.SkipWithError("short array");
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kPoints) * kTrackStride * 8);
}
BENCHMARK(BM_TrackCrdsArrayProperty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

enum class Order { Clean, Repeats, Reversed };
constexpr int kGpxPoints = 1'000'000;

// The points of dg100.gpx, repeated until kGpxPoints lines, one second
// apart from 2010-08-01: in order, with every 13th time written twice
// (7.7 % of the lines, the rate of a real dash-cam log), or in reverse.
QString makeBigGpx(const QString &dir, Order order)
{
    static const char *const names[] = {"clean", "repeats", "reversed"};
    const QString path = QStringLiteral("%1/big-%2.gpx").arg(dir, QLatin1String(names[static_cast<int>(order)]));
    if (QFile::exists(path))
        return path;
    QFile in(QStringLiteral(KESTRAVA_TEST_DATA "/tracks/dg100.gpx"));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = in.readAll();
    const qsizetype segStart = text.indexOf("<trkpt");
    const qsizetype segEnd = text.lastIndexOf("</trkseg>");
    // Each point without its time, split around where the time goes.
    std::vector<std::pair<QByteArray, QByteArray>> points;
    for (qsizetype at = segStart; at >= 0 && at < segEnd;) {
        const qsizetype next = text.indexOf("<trkpt", at + 1);
        const QByteArray pt = text.mid(at, (next < 0 || next > segEnd ? segEnd : next) - at);
        const qsizetype t0 = pt.indexOf("<time>");
        const qsizetype t1 = pt.indexOf("</time>");
        if (t0 >= 0 && t1 > t0)
            points.emplace_back(pt.left(t0 + 6), pt.mid(t1));
        at = next;
    }
    std::vector<QByteArray> lines;
    lines.reserve(kGpxPoints);
    const QDateTime start(QDate(2010, 8, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; static_cast<int>(lines.size()) < kGpxPoints; ++i) {
        const auto &[head, tail] = points[static_cast<std::size_t>(i) % points.size()];
        lines.push_back(head + start.addSecs(i).toString(Qt::ISODate).toLatin1() + tail);
        if (order == Order::Repeats && i % 13 == 12 && static_cast<int>(lines.size()) < kGpxPoints)
            lines.push_back(lines.back());
    }
    if (order == Order::Reversed)
        std::reverse(lines.begin(), lines.end());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(text.left(segStart));
    for (const QByteArray &l : lines)
        out.write(l);
    out.write(text.mid(segEnd));
    return path;
}

// Peak resident memory of a running process (VmHWM), 0 when gone.
double peakResidentMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

QProcess *startImport(Fixture &f, int device, const QString &gpx)
{
    f.bus.runCli({"vehicle", "add", "--device", QString::number(device), "--group", kGroup});
    auto *p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRAVA_DATABASE"), f.bus.databasePath());
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(KESTRAVA_TEST_BINARY), {"import", "--device", QString::number(device), gpx});
    p->waitForStarted();
    return p;
}

// The whole `kestrava import` command, as a user runs it, into a new vehicle
// each time. Arg: Order. Compare the three in one run: the ratios to Clean
// are the figures.
void BM_ImportGpx1M(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!QFile::exists(QStringLiteral(KESTRAVA_TEST_DATA "/tracks/dg100.gpx"))) {
        state.SkipWithError("dg100.gpx absent (../shared/data)");
        return;
    }
    const QString gpx = makeBigGpx(f.bus.tempPath(QString()), static_cast<Order>(state.range(0)));
    static int device = 100;
    double peakMB = 0;
    QString out;
    for (auto _ : state) {
        state.PauseTiming();
        ++device;
        f.bus.runCli({"vehicle", "add", "--device", QString::number(device), "--group", kGroup});
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRAVA_DATABASE"), f.bus.databasePath());
        p.setProcessEnvironment(env);
        state.ResumeTiming();
        p.start(QStringLiteral(KESTRAVA_TEST_BINARY), {"import", "--device", QString::number(device), gpx});
        p.waitForStarted();
        // Sampled while it runs: the import's own peak, not its parent's.
        while (!p.waitForFinished(5))
            peakMB = std::max(peakMB, peakResidentMB(p.processId()));
        if (p.exitCode() != 0)
            state.SkipWithError(p.readAllStandardError().constData());
        out = QString::fromUtf8(p.readAllStandardOutput());
    }
    state.counters["file_MB"] = static_cast<double>(QFile(gpx).size()) / 1e6;
    state.counters["import_peak_rss_MB"] = peakMB;
    state.SetLabel(out.trimmed().section(QLatin1Char(':'), 1).toStdString());
}
BENCHMARK(BM_ImportGpx1M)
    ->ArgName("order")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The yardstick: GPSBabel reading the same file into its CSV writer.
void BM_GpsbabelGpx1M(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString gpsbabel = QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
    if (gpsbabel.isEmpty() || !QFile::exists(QStringLiteral(KESTRAVA_TEST_DATA "/tracks/dg100.gpx"))) {
        state.SkipWithError("gpsbabel or dg100.gpx absent");
        return;
    }
    const QString gpx = makeBigGpx(f.bus.tempPath(QString()), static_cast<Order>(state.range(0)));
    for (auto _ : state) {
        QProcess p;
        p.start(gpsbabel, {"-i", "gpx", "-f", gpx, "-o", "unicsv", "-F", "/dev/null"});
        if (!p.waitForFinished(600000) || p.exitCode() != 0)
            state.SkipWithError("gpsbabel failed");
    }
}
BENCHMARK(BM_GpsbabelGpx1M)
    ->ArgName("order")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// One property read over the bus while `kestrava import` of the 1M file with
// repeats runs (a new one starts when it ends): the time of each read. Every
// tenth read follows a SetParameter sent just before it, which cannot write
// while the import holds the database: the read must not wait behind it.
void BM_BusReadDuringImport(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok || !QFile::exists(QStringLiteral(KESTRAVA_TEST_DATA "/tracks/dg100.gpx"))) {
        state.SkipWithError("fixture failed or dg100.gpx absent");
        return;
    }
    const QString gpx = makeBigGpx(f.bus.tempPath(QString()), Order::Repeats);
    int device = 100000;
    std::unique_ptr<QProcess> import(startImport(f, ++device, gpx));
    QThread::msleep(300); // into the write
    double worstMs = 0;
    int over50 = 0;
    for (auto _ : state) {
        if (import->state() == QProcess::NotRunning) {
            import.reset(startImport(f, ++device, gpx));
            QThread::msleep(300);
        }
        if (state.iterations() % 10 == 0) {
            QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath),
                                                            QLatin1String(kInterface), QStringLiteral("SetParameter"));
            m << QStringLiteral("gap_s") << 600.0;
            f.client->connection().asyncCall(m);
        }
        QElapsedTimer t;
        t.start();
        QString err;
        const QVariant v = f.client->get(QStringLiteral("GroupName"), &err);
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (!err.isEmpty())
            state.SkipWithError(qPrintable(err));
        worstMs = std::max(worstMs, ms);
        over50 += ms > 50 ? 1 : 0;
        state.SetIterationTime(ms / 1000.0);
        QThread::msleep(20);
    }
    import->waitForFinished(600000);
    state.counters["worst_ms"] = worstMs;
    state.counters["reads_over_50ms"] = over50;
}
BENCHMARK(BM_BusReadDuringImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
