// What the map area costs while it follows the hand: one paint of the last
// picture moved (a drag step) or scaled about the pointer (a wheel step) at
// 1920 x 1080, and the same paint in place. Frames per second = 1 / time.

#include "map/moved_picture.h"
#include "map/render_state.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;

TMapViewport vectorView()
{
    TMapViewport view;
    view.Mode = MapMode::Vector;
    view.MapHandle = 1;
    view.ViewWidth = Width;
    view.ViewHeight = Height;
    view.PixelNaMetr = 0.05;
    view.DeltaxMouse = 960;
    view.DeltayMouse = 540;
    return view;
}

QImage mapPicture()
{
    QImage picture(Width, Height, MapBitmapFormat);
    QPainter painter(&picture);
    for (int y = 0; y < Height; y += 40)
        painter.fillRect(0, y, Width, 20, QColor::fromHsv(y % 360, 80, 230));
    return picture;
}

void paintFollowing(benchmark::State &state, double scale, double dx, double dy)
{
    const QImage picture = mapPicture();
    QImage screen(Width, Height, MapBitmapFormat);
    const TMapViewport drawn = vectorView();
    TMapViewport now = drawn;
    now.PixelNaMetr *= scale;
    now.DeltaxMouse += dx;
    now.DeltayMouse += dy;
    for (auto _ : state) {
        QPainter painter(&screen);
        DrawMovedPicture(painter, picture, drawn, now, Width, Height);
        painter.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
}

void BM_PaintInPlace(benchmark::State &state)
{
    paintFollowing(state, 1.0, 0, 0);
}
void BM_PaintDragStep(benchmark::State &state)
{
    paintFollowing(state, 1.0, 37, -12);
}
void BM_PaintWheelStep(benchmark::State &state)
{
    paintFollowing(state, 1.1, -96, -54);
}

BENCHMARK(BM_PaintInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintDragStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintWheelStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
