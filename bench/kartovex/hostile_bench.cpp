// Stop latency and peak memory of a draw at 1920 × 1080, per hostile map,
// beside a real sheet as control, through the C ABI of the libKartovex.so
// named in KARTOVEX_BENCH_LIBRARY (default: the one beside this program).
//   kartovex_hostile_bench [trials [map]]     POLYTRACE_SHARED_DATA: the real sheets
// Each map is measured in a process of its own (the program runs itself with
// the map's number), so that one map's peak is not hidden by another's.
// For each map: the stop is raised 20..400 ms into a draw (or as soon as the
// draw has begun, for draws shorter than that) and the time to DrawMap's
// return is taken, p50 and max; the peak is the rise of the resident set
// during one draw capped at 3 s.
#include "engines/engine_abi.h"
#include "tests/kartovex/hostile_maps.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLibrary>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Engine {
    KvCreateMapFn createMap = nullptr;
    KvSetParametersFn setParameters = nullptr;
    KvDrawMapFn drawMap = nullptr;
    KvPrintPointMapFn printPointMap = nullptr;
    KvCloseMapHandleFn closeMap = nullptr;
};

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Draws with the stop raised `after` into the draw; the time from the raise to the return.
double stopLatency(const Engine &e, int32_t handle, const EngineBitmap &bitmap, std::chrono::milliseconds after)
{
    std::atomic<int32_t> stop{0};
    std::atomic<bool> done{false};
    Clock::time_point raised{};
    std::thread raiser([&] {
        const Clock::time_point until = Clock::now() + after;
        while (!done.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        raised = Clock::now();
        stop.store(1);
    });
    e.drawMap(handle, &bitmap, 0, 0, nullptr, reinterpret_cast<const int32_t *>(&stop));
    const Clock::time_point returned = Clock::now();
    done.store(true);
    raiser.join();
    return returned > raised ? milliseconds(returned - raised) : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int only = argc > 2 ? std::atoi(argv[2]) : -1;
    QLibrary library;
    const char *chosen = std::getenv("KARTOVEX_BENCH_LIBRARY");
    library.setFileName(chosen ? QString::fromLocal8Bit(chosen)
                               : QCoreApplication::applicationDirPath() + QStringLiteral("/" KARTOVEX_LIBRARY_FILE));
    if (!library.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(library.errorString()));
        return 1;
    }
    Engine e;
    e.createMap = reinterpret_cast<KvCreateMapFn>(library.resolve("CreateMap"));
    e.setParameters = reinterpret_cast<KvSetParametersFn>(library.resolve("SetParameters"));
    e.drawMap = reinterpret_cast<KvDrawMapFn>(library.resolve("DrawMap"));
    e.printPointMap = reinterpret_cast<KvPrintPointMapFn>(library.resolve("PrintPointMap"));
    e.closeMap = reinterpret_cast<KvCloseMapHandleFn>(library.resolve("CloseMapHandle"));

    struct Map {
        std::string name;
        QString path;
        double lon, lat, ppm;
        std::function<QByteArray()> make; // empty for a real sheet
    };
    QTemporaryDir dir;
    std::vector<Map> maps;
    // The sizes: a 4.4 MB zigzag, 10 × 100k even-odd vertices, 1M short lines,
    // a road back and forth 100k times, a road of 700k vertices (a line holds at most 16 MiB).
    const std::vector<hostile::Case> cases = {
        {"zigzag railway 4.4 MB", [] { return hostile::zigzag("0x14", 176000); }},
        {"zigzag trail 4.4 MB", [] { return hostile::zigzag("0x16", 176000); }},
        {"even-odd polygon 10 x 100k", [] { return hostile::evenOddPolygon(10, 100000); }},
        {"1M short lines", [] { return hostile::shortLines(1000000); }},
        {"solid road back and forth 100k", [] { return hostile::zigzag("0x01", 100000); }},
        {"700k-vertex road", [] { return hostile::randomRoad(700000); }},
    };
    for (const hostile::Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".mp"));
        maps.push_back({c.name, path, hostile::kLon, hostile::kLat, 0.8, c.make});
    }
    const QByteArray shared = qgetenv("POLYTRACE_SHARED_DATA");
    const QString sheet = QString::fromLocal8Bit(shared) + QStringLiteral("/mp/n37-038.mp");
    if (!shared.isEmpty() && QFile::exists(sheet))
        maps.insert(maps.begin(), {"real sheet n37-038 (control)", sheet, 0, 0, 0, {}});
    else
        std::printf("real sheet: skipped (POLYTRACE_SHARED_DATA not set)\n");

    constexpr int width = 1920, height = 1080;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    const EngineBitmap bitmap{image.bits(), width, height, static_cast<int32_t>(image.bytesPerLine())};
    static const int32_t level = 0;
    if (only < 0) {
        std::printf("%-34s %10s %10s %10s %12s\n", "map", "stop p50", "stop max", "whole draw", "peak MiB");
        std::fflush(stdout);
        for (std::size_t i = 0; i < maps.size(); ++i) {
            const std::string self = QCoreApplication::applicationFilePath().toStdString();
            if (std::system(("'" + self + "' " + std::to_string(trials) + " " + std::to_string(i)).c_str()) != 0)
                std::printf("%-34s failed\n", maps[i].name.c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    for (std::size_t i = 0; i < maps.size(); ++i) {
        if (static_cast<int>(i) != only)
            continue;
        const Map &m = maps[i];
        if (m.make) {
            QFile file(m.path);
            if (!file.open(QIODevice::WriteOnly) || file.write(m.make()) < 0)
                return 1;
        }
        double extent[4] = {};
        const int32_t handle = e.createMap(QFile::encodeName(m.path).constData(), nullptr, nullptr, &extent[0],
                                           &extent[1], &extent[2], &extent[3], nullptr, nullptr, nullptr, nullptr);
        if (handle <= 0) {
            std::printf("%-34s not opened\n", m.name.c_str());
            continue;
        }
        double lon = m.lon, lat = m.lat, ppm = m.ppm;
        if (ppm == 0) { // a real sheet: its height fills the picture
            lon = (extent[0] + extent[2]) / 2, lat = (extent[1] + extent[3]) / 2;
            ppm = height / ((extent[3] - extent[1]) * 3.141592653589793 * 35315.43);
        }
        double cx = 0, cy = 0;
        e.printPointMap(handle, ppm, lon, lat, &cx, &cy);
        e.setParameters(handle, static_cast<int32_t>(width / 2 - cx), static_cast<int32_t>(height / 2 - cy), ppm,
                        &level, 1.0, 0);
        // One draw capped at 3 s: its peak and whether it ended by itself.
        resetPeak();
        const long before = peakKiB();
        const Clock::time_point start = Clock::now();
        stopLatency(e, handle, bitmap, std::chrono::milliseconds(3000));
        const double whole = milliseconds(Clock::now() - start);
        const double peak = double(peakKiB() - before) / 1024.0;
        std::vector<double> latencies;
        for (int t = 0; t < trials; ++t) {
            const auto after = std::chrono::milliseconds(
                std::min<long>(20 + 380 * t / std::max(1, trials - 1), static_cast<long>(whole / 2)));
            latencies.push_back(stopLatency(e, handle, bitmap, after));
        }
        std::sort(latencies.begin(), latencies.end());
        const std::string drawn = whole >= 3000 ? ">3 s" : std::to_string(static_cast<int>(whole)) + " ms";
        std::printf("%-34s %7.2f ms %7.2f ms %10s %12.1f\n", m.name.c_str(), latencies[latencies.size() / 2],
                    latencies.back(), drawn.c_str(), peak);
        std::fflush(stdout);
        if (e.closeMap)
            e.closeMap(handle);
    }
    return 0;
}
