// End-to-end track build against the real tracking server: 10 vehicles of
// 100,000 points each, from the start of the build to the last event list.

#include "cars_list.h"
#include "kestrava_automation.h"
#include "private_bus.h"
#include "telemetry_builder.h"
#include "track_builder.h"
#include "track_data.h"

#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QListWidget>
#include <QTimeEdit>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int Vehicles = 10;
constexpr int PointsPerVehicle = 100000;

kestrava::test::PrivateBus *Bus = nullptr;

bool prepareFleet()
{
    if (Bus->runCli({"group", "add", "--file-id", "bench.grp", "--name", "Bench"}) != 0)
        return false;
    for (int v = 1; v <= Vehicles; ++v) {
        if (Bus->runCli({"vehicle", "add", "--device", QString::number(v), "--group", "bench.grp",
                         "--model", QStringLiteral("Truck %1").arg(v)}) != 0)
            return false;
        // A working day of 1 Hz records with stops, speeding and sensor pulses.
        kestrava::test::TelemetryBuilder track;
        kestrava::test::TelemetryBuilder::Extra door;
        door.inputs = QStringLiteral("10000000");
        while (track.records() < PointsPerVehicle) {
            track.run(1500, 50).run(400, 0).run(120, 100).run(60, 40, door);
        }
        const QString path = Bus->tempPath(QStringLiteral("v%1.csv").arg(v));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(track.csv().toUtf8());
        file.close();
        if (Bus->runCli({"import", "--device", QString::number(v), path}) != 0)
            return false;
    }
    return true;
}

void BM_BuildTracks(benchmark::State &state)
{
    QListWidget cars;
    LoadCarsList(&cars, qApp);
    for (int i = 0; i < cars.count(); ++i) {
        if (!IsHeaderItem(&cars, i))
            cars.item(i)->setCheckState(Qt::Checked);
    }
    QDateEdit dateBegin(QDate(2010, 8, 30));
    QTimeEdit timeBegin(QTime(0, 0));
    QDateEdit dateEnd(QDate(2010, 9, 5));
    QTimeEdit timeEnd(QTime(23, 59));
    TTrackBuild build;
    qint64 points = 0;
    for (auto _ : state) {
        TrackList.clear();
        build.BuildTracks(TrackList, &cars, &dateBegin, &timeBegin, &dateEnd, &timeEnd);
        points = 0;
        for (const auto &track : TrackList)
            points += track->Count / 5;
    }
    if (TrackList.size() != Vehicles)
        state.SkipWithError("not every vehicle produced a track");
    state.counters["points"] = double(points);
    state.counters["parks"] = double(EventLists[0].size());
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_BuildTracks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    kestrava::test::PrivateBus bus;
    Bus = &bus;
    if (!bus.start()) {
        std::fprintf(stderr, "could not start a private bus\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    if (!prepareFleet()) {
        std::fprintf(stderr, "could not prepare the fleet\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete ServerProxy;
    return 0;
}
