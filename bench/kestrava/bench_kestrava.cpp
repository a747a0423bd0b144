// Speed of the Kestrava server: computing a trip over 1,000,000 positions,
// moving its TrackCrdsArray (40 MB) over the bus, and importing a GPX of
// 1,010,268 points made by repeating a real 1 Hz drive (when ../shared/data
// is present).
#include "importer.h"
#include "private_bus.h"
#include "store.h"
#include "trip_computation.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTest>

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
        if (!bus.start() || bus.runCli({"group", "add", "--file-id", kGroup, "--name", "Bench"}) != 0
            || bus.runCli({"vehicle", "add", "--device", "1", "--group", kGroup}) != 0)
            return;
        Store store;
        QString err;
        if (!store.open(bus.databasePath(), Store::Mode::ReadWrite, &err) || !store.begin())
            return;
        for (const Position& p : syntheticDrive(kPoints))
            store.insertPosition(1, p);
        if (!store.commit())
            return;
        client = std::make_unique<Client>(bus.connect("bench"));
        ok = client->compute(kGroup, 1, "01.08.2010 00:00:00", "01.09.2010 00:00:00").isEmpty()
            && client->get("TripCrdEntriesNum").toInt() == kPoints;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ComputeTripOverBus(benchmark::State& state)
{
    Fixture& f = fixture();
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

void BM_ComputeTripFromStore(benchmark::State& state)
{
    Fixture& f = fixture();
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

void BM_CleanAndDetect(benchmark::State& state)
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

void BM_TrackCrdsArrayBlock(benchmark::State& state)
{
    Fixture& f = fixture();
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

void BM_TrackCrdsArrayProperty(benchmark::State& state)
{
    Fixture& f = fixture();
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

// dg100.gpx repeated until 1,010,268 points, times shifted by a day per copy.
QString makeBigGpx(const QString& dir)
{
    QFile in(QStringLiteral(KESTRAVA_TEST_DATA "/tracks/dg100.gpx"));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = in.readAll();
    const qsizetype segStart = text.indexOf("<trkpt");
    const qsizetype segEnd = text.lastIndexOf("</trkseg>");
    const QByteArray points = text.mid(segStart, segEnd - segStart);
    const QString path = dir + "/big.gpx";
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(text.left(segStart));
    const int perCopy = static_cast<int>(points.count("<trkpt"));
    const int copies = (1'010'268 + perCopy - 1) / perCopy;
    for (int c = 0; c < copies; ++c) {
        QByteArray copy = points;
        copy.replace("<time>2020-", QByteArray("<time>") + QByteArray::number(2100 + c) + "-");
        copy.replace("<time>2019-", QByteArray("<time>") + QByteArray::number(2099 + c) + "-");
        out.write(copy);
    }
    out.write(text.mid(segEnd));
    return path;
}

// Peak resident memory of a running process (VmHWM), 0 when gone.
double peakResidentMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The whole `kestrava import` command, as a user runs it, into a new vehicle each time.
void BM_ImportGpx1M(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!QFile::exists(QStringLiteral(KESTRAVA_TEST_DATA "/tracks/dg100.gpx"))) {
        state.SkipWithError("dg100.gpx absent (../shared/data)");
        return;
    }
    const QString gpx = makeBigGpx(f.bus.tempPath(QString()));
    int device = 100;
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

BENCHMARK(BM_ImportGpx1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
