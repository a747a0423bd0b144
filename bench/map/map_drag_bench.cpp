// The map area in the real window at 1920 x 1080, as a dispatcher drags and
// turns the wheel: frames the map area shows over 200 drag steps (each step
// handled, then painted), and how long until the finished render replaces
// the moved picture. Vector mode on the demo map and on a real sheet; tile
// mode on a warm cache of a loopback tile server, with the time from a wheel
// turn to the first picture of the new zoom.

#include "app/paint_box.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/render_state.h"
#include "map/vector_map_view.h"
#include "tests/support/map_fixture.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

constexpr int Steps = 200;
MapFixture *fixture = nullptr;

void waitIdle()
{
    (void)QTest::qWaitFor([] { return ActiveRender == nullptr; }, 60000);
}

std::unique_ptr<TKVPolygonForm> bigWindow()
{
    auto window = fixture->showWindow();
    window->resize(window->width() - 572 + 1920, window->height() - 569 + 1080);
    (void)QTest::qWaitFor([&] { return window->PaintBox1->width() == 1920; }, 5000);
    window->PaintBox1->repaint(); // the paint handler takes the new size
    waitIdle();
    return window;
}

// 200 drag steps, back and forth, each painted before the next; returns the
// frames per second and the time from the last step to the finished render.
void drag(benchmark::State &state, TKVPolygonForm &window, int dx, int dy)
{
    TPaintBox *area = window.PaintBox1;
    double fps = 0;
    double settleMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        window.PaintBox1MouseDown(Qt::LeftButton, 960, 540);
        int x = 960;
        int y = 540;
        for (int i = 0; i < Steps; ++i) {
            const int sign = (i / 50) % 2 == 0 ? 1 : -1;
            x += sign * dx;
            y += sign * dy;
            window.PaintBox1MouseMove(x, y);
            area->repaint();
            QCoreApplication::processEvents();
        }
        window.PaintBox1MouseUp(Qt::LeftButton, x, y);
        const double dragSeconds = clock.nsecsElapsed() / 1e9;
        QElapsedTimer settle;
        settle.start();
        waitIdle();
        settleMs = settle.nsecsElapsed() / 1e6;
        fps = Steps / dragSeconds;
        state.SetIterationTime(dragSeconds);
    }
    state.counters["fps"] = fps;
    state.counters["render_after_ms"] = settleMs;
}

void openVector(TKVPolygonForm &window, const QString &path, int zoomSteps)
{
    OpenVectorMap(path);
    MapViewport.IzmenjaemiiMp = 1;
    for (int i = 0; i < zoomSteps; ++i)
        ZoomAt(1, 960, 540);
    waitIdle();
    (void)window;
}

void BM_VectorDemoMapDrag(benchmark::State &state)
{
    auto window = bigWindow();
    openVector(*window, fixture->path(QStringLiteral("MapFile.mp")), 8);
    drag(state, *window, 3, 1);
}

void BM_VectorRealSheetDrag(benchmark::State &state)
{
    const QString sheet = QStringLiteral(POLYTRACE_SHARED_DATA "/mp/n37-038.mp");
    if (!QFile::exists(sheet)) {
        state.SkipWithError("n37-038.mp not found");
        return;
    }
    auto window = bigWindow();
    openVector(*window, sheet, 4);
    drag(state, *window, 3, 1);
}

void enterTiles(TKVPolygonForm &window, int zoom)
{
    MapViewport.Zoom = zoom;
    MapViewport.TileViewRestored = true;
    window.tileSourceItem(MapFixture::GoodSource)->trigger();
    waitIdle();
}

void BM_TileDrag(benchmark::State &state)
{
    auto window = bigWindow();
    enterTiles(*window, 5);
    drag(state, *window, 3, 2);
}

void BM_TileWheelToFirstPicture(benchmark::State &state)
{
    auto window = bigWindow();
    enterTiles(*window, 5);
    // The first picture after the turn is the last one scaled about the
    // pointer; then the tiles of the new zoom replace it.
    double worstMs = 0;
    double tilesMs = 0;
    for (auto _ : state) {
        const int target = MapViewport.Zoom == 5 ? 4 : 5;
        QElapsedTimer clock;
        clock.start();
        ZoomAt(target == 4 ? -1 : 1, 960, 540);
        window->PaintBox1->repaint();
        const double seconds = clock.nsecsElapsed() / 1e9;
        (void)QTest::qWaitFor([&] { return ScreenView.Zoom == target; }, 10000);
        tilesMs += clock.nsecsElapsed() / 1e6;
        worstMs = std::max(worstMs, seconds * 1000);
        state.SetIterationTime(seconds);
        waitIdle();
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["new_zoom_tiles_ms"] = tilesMs / double(state.iterations());
}

BENCHMARK(BM_VectorDemoMapDrag)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorRealSheetDrag)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileDrag)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileWheelToFirstPicture)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MapFixture shared;
    if (!shared.start())
        return 1;
    // Zoom 5 (16 x 16 tiles) and 4, served and then kept warm in the cache.
    for (int zoom : {4, 5}) {
        const int side = 1 << (zoom - 1);
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                shared.serveTile(zoom, x, y, qRgb(40 + 12 * x, 60 + 10 * y, 180));
    }
    fixture = &shared;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.stop();
    return 0;
}
