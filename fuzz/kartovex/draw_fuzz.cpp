// Feeds arbitrary bytes to the .mp reader and draws what comes out into a
// 512 x 512 bitmap, in every view, whole and zoomed in. Each input has 200 ms:
// the stop flag is raised then, and a draw that returns more than kGrace
// after it (work the stop flag cannot interrupt) is a finding, as is
// anything the sanitizers see. Large enough a picture that dashes, crossings
// and long lines cost what they cost in the window.
#include "kartovex/kartovex.h"
#include "map_renderer.h"

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kartovex;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::milliseconds(200); // per input, parse included
constexpr auto kGrace = std::chrono::milliseconds(150); // the sanitizers' slowdown and a loaded machine
constexpr int kSize = 512;

QGuiApplication *application = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    application = new QGuiApplication(*argc, *argv); // fonts for the labels
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Clock::time_point deadline = Clock::now() + kDeadline;
    ParseLimits limits;
    limits.maxLineBytes = 1 << 16;
    limits.maxPoints = 1 << 16;
    limits.maxPointsPerObject = 1 << 14;
    limits.maxObjects = 1 << 14;
    const ParseResult result = parseMpBuffer(std::string_view(reinterpret_cast<const char *>(data), size), limits);
    if (result.status != ParseStatus::Ok)
        return 0;
    const MapData &map = *result.map;
    const SpatialIndex index(map);
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    const MapRenderer::StopCheck stop = [deadline] { return Clock::now() > deadline; };
    for (ViewType view : {ViewType::Plain, ViewType::Isometric, ViewType::Perspective}) {
        const ViewProjection projection(map.extent, view);
        const std::vector<PointF> ground = MapRenderer::groundPoints(map, projection);
        // Fitted, then eight times closer on the middle of the map.
        double e0, n0, e1, n1;
        projection.ground().forward(map.extent.minLon, map.extent.minLat, e0, n0);
        projection.ground().forward(map.extent.maxLon, map.extent.maxLat, e1, n1);
        const double span = std::max({std::fabs(e1 - e0), std::fabs(n1 - n0), 1.0});
        for (double zoom : {1.0, 8.0}) {
            RenderParams params;
            params.pixelsPerMetre = kSize / span * zoom;
            double cx, cy;
            projection.toPixel(params.pixelsPerMetre, (map.extent.minLon + map.extent.maxLon) / 2,
                               (map.extent.minLat + map.extent.maxLat) / 2, cx, cy);
            if (!std::isfinite(cx) || !std::isfinite(cy) || std::fabs(cx) > 1e9 || std::fabs(cy) > 1e9)
                continue;
            params.offsetX = static_cast<int>(kSize / 2 - cx);
            params.offsetY = static_cast<int>(kSize / 2 - cy);
            params.level = zoom > 1.0 ? 0 : map.maxLevel();
            MapRenderer::render(map, index, projection, params, image, stop, {}, ground);
            if (Clock::now() > deadline + kGrace)
                std::abort(); // the stop flag went unread for seconds
        }
    }
    return 0;
}
