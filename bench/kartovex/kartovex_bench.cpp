// Run: QT_QPA_PLATFORM=offscreen ./kartovex_bench
// KARTOVEX_BENCH_SNAPSHOTS=<dir> also saves each drawn view as a PNG;
// KARTOVEX_BENCH_MAP=<file.mp> measures that map instead of the largest real one.
#include "kartovex/kartovex.h"
#include "map_renderer.h"
#include "tests/support/shared_data.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

using namespace kartovex;

namespace {

// Returns the map to measure: the path in KARTOVEX_BENCH_MAP exactly as given, else the largest
// .mp file found by walking the shared data's mp directory. An empty path means neither gave a
// map, and every caller skips on that.
std::filesystem::path largestMap()
{
    if (const char *chosen = std::getenv("KARTOVEX_BENCH_MAP"))
        return chosen;
    std::filesystem::path best;
    std::uintmax_t bestSize = 0;
    // Passing ec makes the iterator's constructor report a missing directory through it instead of
    // throwing, so the loop then runs zero times and best stays empty.
    std::error_code ec;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(polytrace::test::sharedDataPath("mp"), ec)) {
        // Strict greater-than keeps the first file seen among several of the same size.
        if (entry.path().extension() == ".mp" && entry.file_size() > bestSize) {
            bestSize = entry.file_size();
            best = entry.path();
        }
    }
    return best;
}

// The parsed map, its spatial index and its ground points, built together and reused by the index
// and draw benchmarks.
struct Loaded {
    std::unique_ptr<MapData> map;
    std::unique_ptr<SpatialIndex> index;
    std::vector<PointF> ground;
};

// The static initializer runs on the first call only, so parsing happens outside every timed loop.
// When there is no map or the parse fails, map stays null and each caller checks that before using
// index or ground.
const Loaded &loaded()
{
    static Loaded l = [] {
        Loaded r;
        const auto path = largestMap();
        if (path.empty())
            return r;
        ParseResult p = parseMpFile(path.string());
        if (p.status == ParseStatus::Ok) {
            r.map = std::move(p.map);
            r.index = std::make_unique<SpatialIndex>(*r.map);
            // Ground points are computed once for the plain view over the whole extent, and the
            // same points are passed to every draw, whatever its view.
            r.ground = MapRenderer::groundPoints(*r.map, ViewProjection(r.map->extent, ViewType::Plain));
        }
        return r;
    }();
    return l;
}

void BM_ParseFile(benchmark::State &state)
{
    const auto path = largestMap();
    if (path.empty()) {
        state.SkipWithError("no .mp map under $POLYTRACE_SHARED_DATA/mp");
        return;
    }
    // Bytes processed is the file size times the iteration count, so the report shows parse
    // throughput.
    const auto size = std::filesystem::file_size(path);
    for (auto _ : state) {
        ParseResult r = parseMpFile(path.string());
        benchmark::DoNotOptimize(r.map);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetLabel(path.filename().string());
}
BENCHMARK(BM_ParseFile)->Unit(benchmark::kMillisecond);

void BM_BuildIndex(benchmark::State &state)
{
    const Loaded &l = loaded();
    if (!l.map) {
        state.SkipWithError("no map");
        return;
    }
    for (auto _ : state) {
        // A fresh index is built from the shared map each iteration; the map itself is never
        // reparsed here.
        SpatialIndex index(*l.map);
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

// zoom: 1 fits the whole map in 1080 pixels; 16 shows a sixteenth of it.
void BM_Draw(benchmark::State &state, ViewType view, double zoom, const char *name)
{
    const Loaded &l = loaded();
    if (!l.map) {
        state.SkipWithError("no map");
        return;
    }
    const MapData &map = *l.map;
    const int width = 1920, height = 1080;
    const ViewProjection projection(map.extent, view);
    // The program's fitting rule: the taller extent fills the height.
    const double metresHigh = (map.extent.maxLat - map.extent.minLat) * 3.141592653589793 * 35315.43;
    RenderParams params;
    // Pixels per metre is 1080 over the map's height in metres, times zoom, so zoom 16 gives each
    // metre sixteen times the pixels of the whole-map view.
    params.pixelsPerMetre = height / metresHigh * zoom;
    double cx, cy;
    // Centre on a busy spot slightly off the middle when zoomed in.
    projection.toPixel(params.pixelsPerMetre, map.extent.minLon * 0.45 + map.extent.maxLon * 0.55,
                       map.extent.minLat * 0.45 + map.extent.maxLat * 0.55, cx, cy);
    // toPixel gives the pixel of the point 55 % of the way across each extent at this scale; the
    // offsets move that pixel to the image centre, (960, 540).
    params.offsetX = static_cast<int>(width / 2 - cx);
    params.offsetY = static_cast<int>(height / 2 - cy);
    params.level = 0;
    // The image is allocated once and drawn over each iteration, so only drawing is timed; the
    // snapshot saves the last frame.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const bool whole = MapRenderer::render(map, *l.index, projection, params, image, {}, {}, l.ground);
        benchmark::DoNotOptimize(whole);
    }
    // The snapshot is written after the timed loop, as <dir>/<name>.png, using the name passed by
    // the capture.
    if (const char *dir = std::getenv("KARTOVEX_BENCH_SNAPSHOTS"))
        image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/") + QString::fromLatin1(name) +
                   QStringLiteral(".png"));
}
BENCHMARK_CAPTURE(BM_Draw, PlainWhole, ViewType::Plain, 1.0, "plain_whole")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, PlainZoomed, ViewType::Plain, 16.0, "plain_zoomed")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, PerspectiveWhole, ViewType::Perspective, 1.0, "perspective_whole")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, PerspectiveZoomed, ViewType::Perspective, 16.0, "perspective_zoomed")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, IsometricWhole, ViewType::Isometric, 1.0, "isometric_whole")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Fonts for the labels need a GUI application; no window is opened.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QT_QPA_PLATFORM is set only when unset, so a platform chosen by the caller wins, and it must
    // be set before this constructor reads it.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
