// Redrawing a 1920 x 1080 view from the tile cache: warm (decoded tiles in
// memory) and cold (every tile read from disk and decoded again). The view
// is placed so that it meets the most tiles possible, 9 x 6 = 54.
//  - Map: generated street-map-like tiles (flat areas, roads, a river), like
//    the rendered map layers.
//  - Relief: the real Natural Earth shaded-relief tiles (dense RGBA imagery),
//    read straight from ../shared/data when present.
#include "engine.h"
#include "settings.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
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
                const fs::path file = fs::path(settings.sources[3].folder)
                    / std::to_string(kMapZoom - 1) / std::to_string(tx) / (std::to_string(ty) + ".png");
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

void redraw(benchmark::State &state, const tilnova::Settings &settings, int source, int zoom,
            int centreX, int centreY, bool warm)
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

BENCHMARK(BM_MapRedrawWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRedrawCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReliefRedrawCold)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
