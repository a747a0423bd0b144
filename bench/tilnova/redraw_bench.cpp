// Redrawing a 1920 x 1080 view from the tile cache: warm (decoded tiles in
// memory) and cold (every tile read from disk and decoded again).
#include "engine.h"
#include "settings.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kZoom = 12;                  // web zoom 11
constexpr int kCentreX = 316928, kCentreY = 163894; // Moscow
constexpr int kWidth = 1920, kHeight = 1080;

struct Fixture {
    std::string root;
    tilnova::Settings settings;

    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "tilnova-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        settings = tilnova::defaultSettings(root);
        settings.sources[3].url.clear(); // never on the network
        settings.memoryCacheBytes = int64_t{128} << 20;
        // Map-like tiles: smooth areas with some noise, so PNG decoding does real work.
        std::mt19937 random(42);
        const int64_t left = kCentreX - kWidth / 2, top = kCentreY - kHeight / 2;
        for (int64_t ty = top / 256; ty <= (top + kHeight - 1) / 256; ++ty)
            for (int64_t tx = left / 256; tx <= (left + kWidth - 1) / 256; ++tx) {
                QImage image(256, 256, QImage::Format_RGB32);
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x) {
                        const int n = int(random() % 24);
                        image.setPixel(x, y, qRgb(200 + ((x / 32 + y / 32) % 2) * 30 + n / 4,
                                                  210 + n / 3, 190 + (x * y) % 40));
                    }
                const fs::path file = fs::path(settings.sources[3].folder) / std::to_string(kZoom - 1)
                    / std::to_string(tx) / (std::to_string(ty) + ".png");
                fs::create_directories(file.parent_path());
                image.save(QString::fromStdString(file.string()), "PNG");
            }
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void redraw(benchmark::State &state, bool warm)
{
    tilnova::Engine engine(fixture().settings);
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    const EngineBitmap bitmap{reinterpret_cast<uint8_t *>(pixels.data()), kWidth, kHeight, kWidth * 4};
    const int32_t stop = 0;
    auto drawOnce = [&] {
        TileRequestList list{nullptr, 0, 0};
        tilnova::DrawArgs args;
        args.target = &bitmap;
        args.centreX = kCentreX;
        args.centreY = kCentreY;
        args.viewWidth = kWidth;
        args.viewHeight = kHeight;
        args.zoom = kZoom;
        args.source = 4;
        args.newList = &list;
        args.stopFlag = &stop;
        const int32_t count = engine.draw(args);
        tileRequestListClear(&list);
        return count;
    };
    drawOnce();
    int32_t tiles = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            engine.dropMemoryCache();
            state.ResumeTiming();
        }
        tiles = drawOnce();
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["tiles"] = tiles;
}

void BM_Redraw1920x1080Warm(benchmark::State &state) { redraw(state, true); }
void BM_Redraw1920x1080Cold(benchmark::State &state) { redraw(state, false); }

BENCHMARK(BM_Redraw1920x1080Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redraw1920x1080Cold)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
