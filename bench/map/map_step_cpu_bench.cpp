// What a pan or wheel step costs in the real window at 1920 x 1080, as the
// process's CPU time (all threads) from the step until the map area is idle
// again: 20 pan steps of 30 px, then 20 wheel steps (10 in, 10 out), medians
// of the rounds, with a fleet's tracks over the map. Also a drag refused
// because the whole map is in view, and the track overlay alone in the fit
// view. After the pan steps the picture is compared pixel by pixel with a
// full render of the same view.
//
// Run inside the build's D-Bus session:
//   QT_QPA_PLATFORM=offscreen dbus-run-session --config-file=build/dbus/session.conf -- build/bin/map_step_cpu_bench
// Arguments: case names to run (demo1m sheet1m demo5m demo40m refused fit40m);
// POLYTRACE_BENCH_ROUNDS sets the rounds (5); POLYTRACE_SHARED_DATA the real data.

#include "app/paint_box.h"
#include "map/map_projectors.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/render_state.h"
#include "map/vector_map_view.h"
#include "render/track_overlay.h"
#include "tests/support/map_fixture.h"
#include "tests/support/shared_data.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int Steps = 20;
constexpr int StepPixels = 30;
MapFixture *fixture = nullptr;
double lastReleaseMs = 0; // of the last pan round: the full render after the hand lets go

// The figures measured in the window before this work (ms of CPU a step),
// and the same cases of this program run on the code before it, on the
// two-core build machine.
struct Baseline {
    double pan;
    double wheel;
    double panHere;
    double wheelHere;
};
constexpr Baseline Before1M{128, 115, 179.8, 143.5};
constexpr Baseline Before1MSheet{128, 115, 148.2, 120.5};
constexpr Baseline Before5M{367, 367, 520.7, 434.1};
constexpr Baseline Before40M{2600, 2600, 2149.5, 1943.7};
constexpr double BeforeRefusedMove = 150, BeforeRefusedMoveHere = 105.3;
constexpr double BeforeFitOverlay40MHere = 2202.9;

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void waitIdle()
{
    (void)QTest::qWaitFor([] { return ActiveRender == nullptr; }, 600000);
    QCoreApplication::processEvents();
}

int rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("POLYTRACE_BENCH_ROUNDS", &ok);
    return ok && n > 0 ? n : 5;
}

QString sharedData()
{
    return QString::fromStdString(polytrace::test::sharedDataDir());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A fleet's month: vehicles driving with turns, 20-80 m between points, and
// stops that repeat one position, inside the given box.
TTrackList fleet(int vehicles, int pointsEach, double lon0, double lat0, double lon1, double lat1)
{
    TTrackList list;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int v = 0; v < vehicles; ++v) {
        auto owner = std::make_shared<std::vector<double>>();
        std::vector<double> &block = *owner;
        block.reserve(std::size_t(pointsEach) * 5);
        double lon = lon0 + (lon1 - lon0) * unit(rng), lat = lat0 + (lat1 - lat0) * unit(rng);
        double heading = 6.283 * unit(rng);
        int stopLeft = 0;
        for (int k = 0; k < pointsEach; ++k) {
            if (stopLeft > 0) {
                --stopLeft;
            } else {
                if (unit(rng) < 0.01)
                    stopLeft = int(60 * unit(rng));
                if (unit(rng) < 0.1)
                    heading += (unit(rng) - 0.5) * 3.0;
                const double metres = 20 + 60 * unit(rng);
                lon += metres * std::cos(heading) / 63800.0;
                lat += metres * std::sin(heading) / 111200.0;
                if (lon < lon0 || lon > lon1)
                    heading = 3.1416 - heading;
                if (lat < lat0 || lat > lat1)
                    heading = -heading;
            }
            block.insert(block.end(), {double(k), lon, lat, 0.0, 0.0});
        }
        auto track = std::make_shared<TTrackArray>();
        track->Coords = owner->data();
        track->Count = int32_t(owner->size());
        track->Owner = owner;
        list.append(track);
    }
    return list;
}

std::unique_ptr<TKVPolygonForm> bigWindow()
{
    auto window = fixture->showWindow();
    window->resize(window->width() - 572 + 1920, window->height() - 569 + 1080);
    (void)QTest::qWaitFor([&] { return window->PaintBox1->width() == 1920; }, 5000);
    window->PaintBox1->repaint();
    waitIdle();
    return window;
}

bool openVector(const QString &path, int zoomSteps)
{
    if (!OpenVectorMap(path))
        return false;
    MapViewport.IzmenjaemiiMp = 1;
    for (int i = 0; i < zoomSteps; ++i)
        ZoomAt(1, 960, 540);
    waitIdle();
    return true;
}

// Tracks over the middle of the open map: a box of the given share of its
// extent.
void putFleet(int vehicles, int pointsEach, double share)
{
    const TMapViewport &v = MapViewport;
    const double cx = (v.MinLon + v.MaxLon) / 2, cy = (v.MinLat + v.MaxLat) / 2;
    const double hx = (v.MaxLon - v.MinLon) * share / 2, hy = (v.MaxLat - v.MinLat) * share / 2;
    TrackList = fleet(vehicles, pointsEach, cx - hx, cy - hy, cx + hx, cy + hy);
}

// Idle, with whatever paint the window asked for done.
void settle(TKVPolygonForm &window)
{
    waitIdle();
    (void)window;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Pixels that differ between the picture after the steps and a full render
// of the same view.
long differingPixels(TKVPolygonForm &window)
{
    const QImage after = ScreenBitmap.copy();
    RequestMapRedraw(false);
    settle(window);
    const QImage full = ScreenBitmap;
    if (after.size() != full.size())
        return long(full.width()) * full.height();
    long n = 0;
    for (int y = 0; y < full.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(full.constScanLine(y));
        for (int x = 0; x < full.width(); ++x)
            n += a[x] != b[x];
    }
    return n;
}

// 20 pan steps of 30 px with the button held, each handled and painted and
// followed until idle; returns ms of CPU a step (the release included).
double panRound(TKVPolygonForm &window, int sign, int dx, int dy, bool paintEachStep = true)
{
    settle(window);
    const double start = cpuMs();
    int x = 960, y = 540;
    window.PaintBox1MouseDown(Qt::LeftButton, x, y);
    for (int i = 0; i < Steps; ++i) {
        x += sign * dx;
        y += sign * dy;
        window.PaintBox1MouseMove(x, y);
        if (paintEachStep)
            window.PaintBox1->repaint();
        settle(window);
    }
    const double released = cpuMs();
    window.PaintBox1MouseUp(Qt::LeftButton, x, y);
    settle(window);
    lastReleaseMs = cpuMs() - released;
    return (cpuMs() - start) / Steps;
}

double wheelRound(TKVPolygonForm &window)
{
    settle(window);
    const double start = cpuMs();
    for (int i = 0; i < Steps; ++i) {
        ZoomAt(i < Steps / 2 ? 120 : -120, 960, 540);
        window.PaintBox1->repaint();
        settle(window);
    }
    return (cpuMs() - start) / Steps;
}

void report(const char *what, double ms, double before, double here, double aim)
{
    std::printf("  %-26s %8.1f ms | window before %6.0f ms: %5.1fx | this bench before %7.1f ms: %5.1fx | aim <= %.0f "
                "ms %s\n",
                what, ms, before, ms > 0 ? before / ms : 0.0, here, ms > 0 ? here / ms : 0.0, aim,
                ms <= aim ? "met" : "NOT met");
    std::fflush(stdout);
}

void stepCase(const char *name, const QString &map, int zoomSteps, int vehicles, int pointsEach, double share,
              const Baseline &before, double panAim, double wheelAim)
{
    std::printf("%s: %d x %d points\n", name, vehicles, pointsEach);
    if (!QFile::exists(map)) {
        std::printf("  skipped: %s not found\n", qPrintable(map));
        return;
    }
    auto window = bigWindow();
    if (!openVector(map, zoomSteps)) {
        std::printf("  skipped: %s does not open\n", qPrintable(map));
        return;
    }
    putFleet(vehicles, pointsEach, share);
    RequestMapRedraw(false);
    settle(*window);
    // One untimed render first: whatever a build prepares once is not a step.
    std::vector<double> pans, wheels, releases;
    long differing = -1;
    for (int r = 0; r < rounds(); ++r) {
        pans.push_back(panRound(*window, r % 2 == 0 ? 1 : -1, StepPixels, 0));
        releases.push_back(lastReleaseMs);
        if (r == 0)
            differing = differingPixels(*window);
        wheels.push_back(wheelRound(*window));
    }
    report("pan step (CPU)", median(pans), before.pan, before.panHere, panAim);
    report("wheel step (CPU)", median(wheels), before.wheel, before.wheelHere, wheelAim);
    std::printf("  of a pan round: the full render after the release %.1f ms, the rest %.1f ms a step\n",
                median(releases), median(pans) - median(releases) / Steps);
    std::printf("  final picture vs full render: %ld pixels differ\n", differing);
    TrackList.clear();
    window.reset();
    waitIdle();
}

void refusedCase()
{
    std::printf("refused drag: demo map in the fit view, 10 x 100000 points\n");
    auto window = bigWindow();
    if (!OpenVectorMap(fixture->path(QStringLiteral("MapFile.mp"))))
        return;
    putFleet(10, 100000, 0.6);
    RequestMapRedraw(false);
    settle(*window);
    std::vector<double> moves;
    for (int r = 0; r < rounds(); ++r)
        moves.push_back(panRound(*window, r % 2 == 0 ? 1 : -1, StepPixels, StepPixels, false));
    report("refused drag move (CPU)", median(moves), BeforeRefusedMove, BeforeRefusedMoveHere, 1);
    TrackList.clear();
    window.reset();
    waitIdle();
}

// The track overlay alone (projection and both passes) in the fit view of
// the demo map with 40M points.
void fitCase()
{
    std::printf("track overlay, fit view: 8 x 5000000 points\n");
    auto window = bigWindow();
    if (!OpenVectorMap(fixture->path(QStringLiteral("MapFile.mp"))))
        return;
    settle(*window);
    putFleet(8, 5000000, 0.6);
    const TTrackList tracks = TrackList;
    const std::unique_ptr<TrackProjector> projector = MakeTrackProjector(MapViewport);
    std::vector<double> times;
    std::atomic<int32_t> stop{0};
    for (int r = 0; r < rounds() + 1; ++r) {
        QImage picture(MapViewport.ViewWidth, MapViewport.ViewHeight, MapBitmapFormat);
        picture.fill(Qt::white);
        const double start = cpuMs();
        DrawTrackOverlayInto(picture, tracks, *projector, stop);
        if (r > 0) // the first run builds what a build prepares once
            times.push_back(cpuMs() - start);
    }
    report("track overlay 40M (CPU)", median(times), 2600 - 55, BeforeFitOverlay40MHere, 30);
    TrackList.clear();
    window.reset();
    waitIdle();
}

// Under X (POLYTRACE_BENCH_SHOTS names a folder, DISPLAY an X server such
// as Xvfb): screenshots of the whole screen while dragging a 40M-point view,
// right after each step and once its render is done.
void shotsCase(const QString &folder)
{
    std::printf("screenshots of a 40M drag into %s\n", qPrintable(folder));
    auto window = bigWindow();
    window->move(0, 0);
    if (!openVector(fixture->path(QStringLiteral("MapFile.mp")), 8))
        return;
    putFleet(8, 5000000, 0.6);
    RequestMapRedraw(false);
    settle(*window);
    auto shot = [&](const QString &name) {
        QCoreApplication::processEvents();
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"),
                           folder + QLatin1Char('/') + name + QStringLiteral(".png")});
    };
    shot(QStringLiteral("00-before"));
    int x = 960, y = 540;
    window->PaintBox1MouseDown(Qt::LeftButton, x, y);
    for (int i = 1; i <= 8; ++i) {
        x += 30;
        y += 10;
        const double start = cpuMs();
        QElapsedTimer wall;
        wall.start();
        window->PaintBox1MouseMove(x, y);
        window->PaintBox1->repaint();
        shot(QStringLiteral("%1-a-moved").arg(i, 2, 10, QLatin1Char('0')));
        settle(*window);
        std::printf("  step %d: %.1f ms CPU, %.0f ms until idle (screenshot included)\n", i, cpuMs() - start,
                    double(wall.elapsed()));
        shot(QStringLiteral("%1-b-rendered").arg(i, 2, 10, QLatin1Char('0')));
    }
    window->PaintBox1MouseUp(Qt::LeftButton, x, y);
    settle(*window);
    shot(QStringLiteral("99-released"));
    TrackList.clear();
    window.reset();
    waitIdle();
}

} // namespace

int main(int argc, char **argv)
{
    const QString shots = qEnvironmentVariable("POLYTRACE_BENCH_SHOTS");
    if (shots.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MapFixture shared;
    if (!shared.start())
        return 1;
    fixture = &shared;
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);
    auto runs = [&](const char *name) { return wanted.isEmpty() || wanted.contains(QLatin1String(name)); };
    const QString demo = shared.path(QStringLiteral("MapFile.mp"));
    const QString sheet = sharedData() + QStringLiteral("/mp/n37-038.mp");
    if (runs("demo1m"))
        stepCase("1M over the demo city", demo, 8, 10, 100000, 0.6, Before1M, 16, 30);
    if (runs("sheet1m"))
        stepCase("1M over the real sheet n37-038", sheet, 12, 10, 100000, 0.15, Before1MSheet, 16, 30);
    if (runs("demo5m"))
        stepCase("5M over the demo city", demo, 8, 10, 500000, 0.6, Before5M, 16, 30);
    if (runs("demo40m"))
        stepCase("40M (8 vehicles x 5M) over the demo city", demo, 8, 8, 5000000, 0.6, Before40M, 30, 50);
    if (runs("refused"))
        refusedCase();
    if (runs("fit40m"))
        fitCase();
    if (!shots.isEmpty() && wanted.contains(QLatin1String("shots40m")))
        shotsCase(shots);
    shared.stop();
    return 0;
}
