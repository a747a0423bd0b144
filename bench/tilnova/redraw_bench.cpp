// Redrawing a 1920 x 1080 view from the tile cache: warm (decoded tiles in
// memory) and cold (every tile read from disk and decoded again). The view
// is placed so that it meets the most tiles possible, 9 x 6 = 54.
//  - Map: generated street-map-like tiles (flat areas, roads, a river), like
//    the rendered map layers.
//  - Relief: the real Natural Earth shaded-relief tiles (dense RGBA imagery),
//    read straight from ../shared/data when present.
// The yardstick of the warm redraw is plain Qt: QPainter::drawImage of the
// same decoded tiles at the same places.
// A failing server: the requests and connections that one view with a 403,
// a 404 and a stalled tile costs, over two rounds of drawing and fetching
// as the program does them.
#include "disk_store.h"
#include "engine.h"
#include "settings.h"
#include "tile_decoder.h"
#include "view_tiles.h"

#include "tests/support/tilnova_harness.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kMapZoom = 12;
// Left edge 200 and top edge 230 pixels into a tile: 9 columns and 6 rows.
constexpr int kMapCentreX = 1238 * 256 + 200 + kWidth / 2;
constexpr int kMapCentreY = 640 * 256 + 230 + kHeight / 2;
// Natural Earth's level 5 (engine zoom 6) holds columns 14..22.
constexpr int kReliefZoom = 6;
constexpr int kReliefCentreX = 14 * 256 + 200 + kWidth / 2;
constexpr int kReliefCentreY = 10 * 256 + 230 + kHeight / 2;

uint32_t mapPixel(int64_t wx, int64_t wy)
{
    const auto road = [](int64_t v, int period, int width) { return v % period < width; };
    const double river = 40.0 * std::sin(double(wx) / 300.0) + double(wy % 2000);
    if (std::abs(river - 1000.0) < 18.0)
        return 0xFFAAD3DFu;
    if (road(wx, 173, 7) || road(wy, 151, 7))
        return 0xFFFFFFFFu;
    if (road(wx, 173, 9) || road(wy, 151, 9))
        return 0xFFB0A8A0u; // road casing
    const int64_t block = (wx / 173) * 7919 + (wy / 151) * 104729;
    static const uint32_t fills[] = {0xFFF2EFE9u, 0xFFE0DFDFu, 0xFFCDEBB0u, 0xFFD9D0C9u, 0xFFF2DAD9u};
    return fills[block % 5];
}

struct MapTiles {
    std::string root;
    tilnova::Settings settings;

    MapTiles()
    {
        std::string pattern = (fs::temp_directory_path() / "tilnova-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        settings = tilnova::defaultSettings(root);
        settings.sources[3].url.clear(); // never on the network
        const int64_t left = kMapCentreX - kWidth / 2, top = kMapCentreY - kHeight / 2;
        for (int64_t ty = top / 256; ty <= (top + kHeight - 1) / 256; ++ty)
            for (int64_t tx = left / 256; tx <= (left + kWidth - 1) / 256; ++tx) {
                QImage image(256, 256, QImage::Format_RGB32);
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x)
                        image.setPixel(x, y, mapPixel(tx * 256 + x, ty * 256 + y));
                const fs::path file = fs::path(settings.sources[3].folder) / std::to_string(kMapZoom - 1) /
                    std::to_string(tx) / (std::to_string(ty) + ".png");
                fs::create_directories(file.parent_path());
                image.save(QString::fromStdString(file.string()), "PNG");
            }
    }
    ~MapTiles()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

MapTiles &mapTiles()
{
    static MapTiles tiles;
    return tiles;
}

void redraw(benchmark::State &state, const tilnova::Settings &settings, int source, int zoom, int centreX, int centreY,
            bool warm)
{
    tilnova::Engine engine(settings);
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    const EngineBitmap bitmap{reinterpret_cast<uint8_t *>(pixels.data()), kWidth, kHeight, kWidth * 4};
    const int32_t stop = 0;
    int32_t cached = 0;
    auto drawOnce = [&] {
        TileRequestList list{nullptr, 0, 0};
        tilnova::DrawArgs args;
        args.target = &bitmap;
        args.centreX = centreX;
        args.centreY = centreY;
        args.viewWidth = kWidth;
        args.viewHeight = kHeight;
        args.zoom = zoom;
        args.source = source;
        args.newList = &list;
        args.stopFlag = &stop;
        engine.draw(args);
        cached = 0;
        for (int i = 0; i < list.count; ++i)
            cached += list.items[i]->done;
        tileRequestListClear(&list);
    };
    drawOnce();
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            engine.dropMemoryCache();
            state.ResumeTiming();
        }
        drawOnce();
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["tiles"] = cached;
}

void BM_MapRedrawWarm(benchmark::State &state)
{
    redraw(state, mapTiles().settings, 4, kMapZoom, kMapCentreX, kMapCentreY, true);
}

void BM_MapRedrawCold(benchmark::State &state)
{
    redraw(state, mapTiles().settings, 4, kMapZoom, kMapCentreX, kMapCentreY, false);
}

void BM_ReliefRedrawCold(benchmark::State &state)
{
    const fs::path tree = fs::path(POLYTRACE_SHARED_DATA) / "tiles" / "natural_earth";
    if (!fs::exists(tree)) {
        state.SkipWithError("no ../shared/data/tiles/natural_earth");
        return;
    }
    tilnova::Settings settings = tilnova::defaultSettings(mapTiles().root);
    settings.sources[3].url.clear();
    settings.sources[3].folder = tree.string();
    redraw(state, settings, 4, kReliefZoom, kReliefCentreX, kReliefCentreY, false);
}

void BM_QtDrawImageWarm(benchmark::State &state)
{
    const tilnova::Settings &settings = mapTiles().settings;
    const tilnova::SourceSettings &src = settings.sources[3];
    const tilnova::View view = tilnova::viewAround(kMapCentreX, kMapCentreY, kWidth, kHeight, kMapZoom);
    struct Placed {
        std::shared_ptr<tilnova::TileImage> tile;
        QImage image;
        QPoint at;
    };
    std::vector<Placed> placed;
    for (const tilnova::TileId &t : tilnova::tilesInView(view)) {
        auto file = tilnova::readTileFile(tilnova::tilePath(src.folder, t, src.extension), 1 << 22);
        if (!file)
            continue;
        Placed p;
        p.tile = tilnova::decodeTile(file->bytes.data(), file->bytes.size());
        // The best case for Qt: opaque tiles as RGB32 are copied, not blended.
        p.image = QImage(reinterpret_cast<const uchar *>(p.tile->pixels.data()), 256, 256, 1024,
                         p.tile->opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        p.at = QPoint(int(int64_t{t.x} * 256 - view.left), int(int64_t{t.y} * 256 - view.top));
        placed.push_back(std::move(p));
    }
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        for (const Placed &p : placed)
            painter.drawImage(p.at, p.image);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["tiles"] = double(placed.size());
}

// Zoom 4: the whole 8 x 8 world in one view; tile (3,3) answers 403, (4,3)
// 404 and (3,4) never answers (the total timeout is 1 s). Argument: the
// number of threads that fetch.
void BM_FailingServerView(benchmark::State &state)
{
    tilnova_test::TempDir dir;
    const std::string served = dir.path() + "/served";
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            tilnova_test::writeTile(served + "/3/" + std::to_string(x) + "/" + std::to_string(y) + ".png", 0xFF336699u,
                                    0xFF996633u, 0xFF669933u, 0xFF993366u);
    tilnova_test::writeText(served + "/3/3/3.png.fault", "403");
    tilnova_test::writeText(served + "/3/4/3.png.fault", "404");
    tilnova_test::writeText(served + "/3/3/4.png.fault", "stall");
    tilnova_test::TileServer server(served);
    if (!server.running()) {
        state.SkipWithError("the loopback tile server did not start");
        return;
    }
    std::atomic<int32_t> results[3] = {};
    for (auto _ : state) {
        state.PauseTiming();
        tilnova::Settings settings = tilnova::defaultSettings(dir.path() + "/cache");
        settings.totalTimeoutMs = 1000;
        settings.sources[3].url = server.base() + "/tiles/{z}/{x}/{y}.png";
        tilnova::Engine engine(settings);
        std::vector<uint32_t> pixels(size_t(2048) * 2048);
        const EngineBitmap bitmap{reinterpret_cast<uint8_t *>(pixels.data()), 2048, 2048, 2048 * 4};
        state.ResumeTiming();
        const int32_t stop = 0;
        for (int round = 0; round < 2; ++round) {
            TileRequestList list{nullptr, 0, 0};
            tilnova::DrawArgs args;
            args.target = &bitmap;
            args.centreX = 1024;
            args.centreY = 1024;
            args.viewWidth = 2048;
            args.viewHeight = 2048;
            args.zoom = 4;
            args.source = 4;
            args.newList = &list;
            args.stopFlag = &stop;
            engine.draw(args);
            // Each tile is fetched whatever an earlier one answered, by as
            // many threads as the benchmark's argument says.
            std::atomic<int> next{0};
            auto fetch = [&] {
                for (int i = next++; i < list.count; i = next++) {
                    const TileRequest *r = list.items[i];
                    if (r->done)
                        continue;
                    const int32_t result = engine.download(r->block, 4, 4, r->value1, r->value2, &stop);
                    if (r->value1 == 3 && r->value2 == 3)
                        results[0] = result;
                    else if (r->value1 == 4 && r->value2 == 3)
                        results[1] = result;
                    else if (r->value1 == 3 && r->value2 == 4)
                        results[2] = result;
                }
            };
            std::vector<std::thread> threads;
            for (int64_t t = 1; t < state.range(0); ++t)
                threads.emplace_back(fetch);
            fetch();
            for (auto &t : threads)
                t.join();
            tileRequestListClear(&list);
        }
        state.PauseTiming();
        std::error_code ec;
        std::filesystem::remove_all(dir.path() + "/cache", ec);
        state.ResumeTiming();
    }
    auto stats = server.stats();
    state.counters["requests"] = double(stats["requests"]) / double(state.iterations());
    state.counters["connections"] = double(stats["connections"]) / double(state.iterations());
    state.counters["max_active"] = double(stats["max_active"]);
    state.counters["r403"] = results[0].load();
    state.counters["r404"] = results[1].load();
    state.counters["rStall"] = results[2].load();
}

BENCHMARK(BM_MapRedrawWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtDrawImageWarm)->Unit(benchmark::kMillisecond);
// Cold draws decode on two threads: wall time, and the CPU of both.
BENCHMARK(BM_MapRedrawCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ReliefRedrawCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_FailingServerView)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Arg(1)->Arg(16);

} // namespace

BENCHMARK_MAIN();
