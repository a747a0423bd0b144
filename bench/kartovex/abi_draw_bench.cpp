// Draws the real sheets through the C ABI of a libKartovex.so chosen at run
// time, so that today's engine and a new one can be measured side by side:
//   farm-bench --vs 'env KARTOVEX_BENCH_LIBRARY=<old>/libKartovex.so kartovex_abi_bench' -- kartovex_abi_bench
// KARTOVEX_BENCH_LIBRARY: the library (default: the one beside this program).
// KARTOVEX_BENCH_SNAPSHOTS=<dir> saves the last picture of each view as PNG.
#include "engines/engine_abi.h"
#include "tests/support/shared_data.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLibrary>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

// Entry points resolved from the library. Each stays null when the load fails or the symbol is
// absent.
struct Engine {
    KvCreateMapFn createMap = nullptr;
    KvSetParametersFn setParameters = nullptr;
    KvDrawMapFn drawMap = nullptr;
    KvPrintPointMapFn printPointMap = nullptr;
};

const Engine &engine()
{
    static QLibrary library;
    // Resolved once, on the first call. Later calls return the same table, including an empty one
    // after a failed load.
    static Engine e = [] {
        Engine r;
        const char *chosen = std::getenv("KARTOVEX_BENCH_LIBRARY");
        // KARTOVEX_BENCH_LIBRARY wins; otherwise the library file beside the executable is used.
        library.setFileName(chosen
                                ? QString::fromLocal8Bit(chosen)
                                : QCoreApplication::applicationDirPath() + QStringLiteral("/" KARTOVEX_LIBRARY_FILE));
        if (!library.load())
            return r;
        r.createMap = reinterpret_cast<KvCreateMapFn>(library.resolve("CreateMap"));
        r.setParameters = reinterpret_cast<KvSetParametersFn>(library.resolve("SetParameters"));
        r.drawMap = reinterpret_cast<KvDrawMapFn>(library.resolve("DrawMap"));
        r.printPointMap = reinterpret_cast<KvPrintPointMapFn>(library.resolve("PrintPointMap"));
        return r;
    }();
    return e;
}

// fit treats extent[0] and [2] as the horizontal bounds and [1] and [3] as the vertical ones; a
// handle of 0 or less means not opened.
struct OpenMap {
    int32_t handle = 0;
    double extent[4] = {0, 0, 0, 0};
};

OpenMap openMap(const std::string &path)
{
    OpenMap m;
    const Engine &e = engine();
    // Without the library the handle stays 0, which BM_DrawSheet reports as a skip.
    if (e.createMap)
        m.handle = e.createMap(path.c_str(), nullptr, nullptr, &m.extent[0], &m.extent[1], &m.extent[2], &m.extent[3],
                               nullptr, nullptr, nullptr, nullptr);
    return m;
}

const OpenMap &sheet(const char *name)
{
    // Each sheet is opened once per process and cached by file name, so every benchmark on one
    // file reuses the handle. A failed open is cached too.
    static std::map<std::string, OpenMap> open;
    auto it = open.find(name);
    if (it == open.end())
        it = open.emplace(name, openMap(polytrace::test::sharedDataPath("mp/") + name)).first;
    return it->second;
}

// Fits the sheet as the program does (its height fills the picture) and
// zooms `zoom` times about its middle.
void fit(const OpenMap &m, uint8_t view, double zoom, int width, int height, const int32_t *level)
{
    const Engine &e = engine();
    // The vertical span is scaled by fixed factors. ppm then makes that span fill height pixels,
    // times zoom, so 4.0 shows a quarter of the height.
    const double metresHigh = (m.extent[3] - m.extent[1]) * 3.141592653589793 * 35315.43;
    const double ppm = height / metresHigh * zoom;
    double cx = 0, cy = 0;
    // The offsets start at 0, so PrintPointMap returns the centre's unshifted pixel. If that is
    // (700, 300) in 1920×1080, the second call sets offsets 260 and 240, putting the centre in the
    // picture's middle.
    e.setParameters(m.handle, 0, 0, ppm, level, 1.0, view);
    e.printPointMap(m.handle, ppm, (m.extent[0] + m.extent[2]) / 2, (m.extent[1] + m.extent[3]) / 2, &cx, &cy);
    e.setParameters(m.handle, static_cast<int32_t>(width / 2 - cx), static_cast<int32_t>(height / 2 - cy), ppm, level,
                    1.0, view);
}

void BM_DrawSheet(benchmark::State &state, const char *file, uint8_t view, double zoom, const char *name)
{
    const OpenMap &m = sheet(file);
    // A missing library and a missing file both give handle <= 0, and the benchmark is skipped.
    if (m.handle <= 0) {
        state.SkipWithError("no engine or no sheet under $POLYTRACE_SHARED_DATA/mp");
        return;
    }
    const int width = 1920, height = 1080;
    // Static, so the address handed to the engine outlives this function.
    static const int32_t level = 0;
    fit(m, view, zoom, width, height, &level);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // The engine draws straight into the QImage's pixels, using the image's own row stride.
    const EngineBitmap bitmap{image.bits(), width, height, static_cast<int32_t>(image.bytesPerLine())};
    // Only DrawMap is timed; opening and fitting happen before the loop.
    for (auto _ : state)
        benchmark::DoNotOptimize(engine().drawMap(m.handle, &bitmap, 0, 0, nullptr, nullptr));
    // Saved after the loop, so the PNG holds the last draw of this view.
    if (const char *dir = std::getenv("KARTOVEX_BENCH_SNAPSHOTS"))
        image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/") + QString::fromLatin1(name) +
                   QStringLiteral(".png"));
}

// Each registration draws one file in one view at one zoom. The tag names both the benchmark and
// its snapshot file.
#define SHEET_BENCH(file, tag, view, zoom)                                                                             \
    BENCHMARK_CAPTURE(BM_DrawSheet, tag, file, view, zoom, #tag)                                                       \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->MinTime(1.0)                                                                                                 \
        ->MeasureProcessCPUTime() /* all threads of a draw */
// By their tags, views 0, 1 and 2 are plain, isometric and perspective; the x4 case zooms four
// times about the middle.
SHEET_BENCH("n37-038.mp", n37_038_plain_whole, 0, 1.0);
SHEET_BENCH("n37-038.mp", n37_038_isometric_whole, 1, 1.0);
SHEET_BENCH("n37-038.mp", n37_038_perspective_whole, 2, 1.0);
SHEET_BENCH("n37-038.mp", n37_038_plain_x4, 0, 4.0);
SHEET_BENCH("n37-074.mp", n37_074_plain_whole, 0, 1.0);

// From raising the stop flag 50 ms into the draw of one hostile object (a
// road of 3,000 random vertices over the picture) to DrawMap's return.
void BM_StopLatency(benchmark::State &state)
{
    static QTemporaryDir dir;
    // Written once into a temporary directory kept for the process. The fixed seed makes the
    // vertices the same on every run.
    static const std::string path = [] {
        std::string p = (dir.path() + QStringLiteral("/hostile.mp")).toStdString();
        std::ofstream out(p);
        out << "[IMG ID]\nID=1\nName=hostile\nLevels=1\nLevel0=22\n[END-IMG ID]\n[POLYLINE]\nType=0x01\nData0=";
        QRandomGenerator random(36);
        for (int i = 0; i < 3000; ++i)
            out << (i ? "," : "") << "(" << 55.0 + random.bounded(0.01) << "," << 37.0 + random.bounded(0.02) << ")";
        out << "\n[END]\n";
        return p;
    }();
    // Opened once; later runs reuse the handle.
    static const OpenMap m = openMap(path);
    if (m.handle <= 0) {
        state.SkipWithError("no engine");
        return;
    }
    const int width = 1280, height = 800;
    static const int32_t level = 0;
    fit(m, 0, 1.0, width, height, &level);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const EngineBitmap bitmap{image.bits(), width, height, static_cast<int32_t>(image.bytesPerLine())};
    for (auto _ : state) {
        // A fresh flag for each iteration, since the last draw left it raised.
        std::atomic<int32_t> stop{0};
        std::chrono::steady_clock::time_point raised;
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            raised = std::chrono::steady_clock::now();
            stop.store(1);
        });
        // The flag's address is passed as DrawMap's last argument; the raiser sets it 50 ms in.
        engine().drawMap(m.handle, &bitmap, 0, 0, nullptr, reinterpret_cast<const int32_t *>(&stop));
        const auto returned = std::chrono::steady_clock::now();
        raiser.join();
        // A draw done before the flag counts as no wait at all.
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(returned - raised).count()));
    }
}
// Manual time counts only the span from the raise to the return, not the 50 ms before it.
BENCHMARK(BM_StopLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Labels need fonts, hence a GUI application; no window is opened.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    // QGuiApplication has already removed the arguments it recognises, so the benchmark parses
    // what is left.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
