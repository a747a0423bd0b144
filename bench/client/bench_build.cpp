// End-to-end track build against the real tracking server: the demo fleet's
// week (all 12 vehicles), from pressing the build button to the last event
// list, with the calls waiting for each reply and with calls in flight.
//
// Counters: calls on the bus, round trips the client waited for, the track
// points and events read, and the longest gap between two paints of a window
// that asks to be repainted every 10 ms throughout.

#include "server/cars_list.h"
#include "server/kestrava_automation.h"
#include "server/track_builder.h"
#include "tests/support/private_bus.h"
#include "tracks/track_data.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int DemoVehicles = 12;

// A window that records when it is painted.
class PaintProbe : public QWidget {
public:
    PaintProbe()
    {
        resize(200, 200);
        m_clock.start();
        connect(&m_tick, &QTimer::timeout, this, [this] { update(); });
        m_tick.start(10);
    }
    void restart()
    {
        m_last = -1;
        m_longest = 0;
    }
    qint64 longestGapMs() const { return m_longest; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qint64 now = m_clock.elapsed();
        if (m_last >= 0)
            m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

PaintProbe *Window = nullptr;

// state.range(0): calls in flight at most (1: each reply awaited before the next call).
void BM_BuildDemoWeek(benchmark::State &state)
{
    QListWidget cars;
    LoadCarsList(&cars, qApp);
    for (int i = 0; i < cars.count(); ++i) {
        if (!IsHeaderItem(&cars, i))
            cars.item(i)->setCheckState(Qt::Checked);
    }
    ServerProxy->MaxCallsInFlight = int(state.range(0));
    QDateEdit dateBegin(QDate(2010, 8, 30));
    QTimeEdit timeBegin(QTime(0, 0));
    QDateEdit dateEnd(QDate(2010, 9, 5));
    QTimeEdit timeEnd(QTime(23, 59, 59));
    TTrackBuild build;
    qint64 points = 0;
    qint64 events = 0;
    qint64 longestGap = 0;
    for (auto _ : state) {
        TrackList.clear();
        ServerProxy->resetStats();
        QApplication::processEvents();
        Window->restart();
        build.BuildTracks(TrackList, &cars, &dateBegin, &timeBegin, &dateEnd, &timeEnd);
        longestGap = std::max(longestGap, Window->longestGapMs());
        points = 0;
        for (const auto &track : TrackList)
            points += track->Count / 5;
        events = 0;
        for (const auto &list : EventLists)
            events += list.size();
    }
    if (TrackList.size() != DemoVehicles)
        state.SkipWithError("not every vehicle produced a track");
    state.counters["points"] = double(points);
    state.counters["events"] = double(events);
    state.counters["calls"] = double(ServerProxy->stats().calls);
    state.counters["waits"] = double(ServerProxy->stats().waits);
    state.counters["paint_gap_ms"] = double(longestGap);
    delete ServerProxy;
}
BENCHMARK(BM_BuildDemoWeek)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(TKestravaAutomation::DefaultMaxCallsInFlight)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

// The yardstick for paint_gap_ms: the same window with nothing else to do
// for as long as a build takes; on a loaded machine its gaps are the
// scheduler's, not the build's.
void BM_IdleWindow(benchmark::State &state)
{
    qint64 longestGap = 0;
    for (auto _ : state) {
        QApplication::processEvents();
        Window->restart();
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        longestGap = std::max(longestGap, Window->longestGapMs());
    }
    state.counters["paint_gap_ms"] = double(longestGap);
}
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    kestrava::test::PrivateBus bus;
    if (!bus.start(QStringLiteral(POLYTRACE_DEMO_FLEET))) {
        std::fprintf(stderr, "could not start a private bus\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    PaintProbe window;
    Window = &window;
    window.show();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
