// The exported C functions of libTilnova.so (see engine_abi.h).
#include "engine.h"
#include "ini_file.h"
#include "library_location.h"
#include "tile_projection.h"

#include "engines/cpu_state.h"
#include "engines/engine_abi.h"

#include <cstdio>
#include <type_traits>

namespace {

// Holds the library's one Engine. It is built on first use with default settings for the cache
// folder beside the library. As a function-local static, it is constructed only once, even when
// the first calls arrive on several threads.
tilnova::Engine &engine()
{
    static tilnova::Engine instance(tilnova::defaultSettings(tilnova::defaultCacheFolder(tilnova::libraryFolder())));
    return instance;
}

} // namespace

extern "C" {

ENGINE_EXPORT int32_t LoadSettings(void)
{
    // Returns 1 when readSettingsFile gave settings and 0 when it did not. Each warning is printed
    // to stderr with the folder and the file name.
    const std::string folder = tilnova::libraryFolder();
    const tilnova::Settings defaults = tilnova::defaultSettings(tilnova::defaultCacheFolder(folder));
    std::vector<std::string> warnings;
    auto settings = tilnova::readSettingsFile(folder, defaults, &warnings);
    for (const auto &w : warnings)
        std::fprintf(stderr, "Tilnova: %s/%s: %s\n", folder.c_str(), tilnova::kSettingsFileName.data(), w.c_str());
    // Settings are applied either way, so a failed read puts the engine back on the defaults.
    engine().applySettings(settings ? std::move(*settings) : defaults);
    return settings ? 1 : 0;
}

ENGINE_EXPORT int32_t DrawFromCashe(const EngineBitmap *target, int32_t centreX, int32_t centreY, int32_t viewWidth,
                                    int32_t viewHeight, int32_t zoom, int32_t drawFlag, int32_t source,
                                    int32_t reserved1, int32_t reserved2, const TileRequestList *previousList,
                                    TileRequestList *newList, int32_t *unused, const EngineNotifier *notifier,
                                    const int32_t *stopFlag)
{
    ClearAvxUpperState();
    // The quick redraw and the render thread draw alike; the previous list
    // is not needed because the order depends on the view alone.
    (void)drawFlag;
    (void)reserved1;
    (void)reserved2;
    (void)previousList;
    (void)unused;
    // Only these fields reach the engine; the ignored parameters above are not passed on.
    tilnova::DrawArgs args;
    args.target = target;
    args.centreX = centreX;
    args.centreY = centreY;
    args.viewWidth = viewWidth;
    args.viewHeight = viewHeight;
    args.zoom = zoom;
    args.source = source;
    args.newList = newList;
    args.stopFlag = stopFlag;
    const int32_t count = engine().draw(args);
    // The notifier receives 100 once draw returns, whatever count draw produced.
    if (notifier && notifier->notify)
        notifier->notify(notifier->context, 100);
    return count;
}

ENGINE_EXPORT int32_t DownloadToCashe(void *block, int32_t source, int32_t zoom, int32_t value1, int32_t value2,
                                      const int32_t *stopFlag)
{
    ClearAvxUpperState();
    // The value1 and value2 parameters are handed to the engine as they are.
    return engine().download(block, source, zoom, value1, value2, stopFlag);
}

ENGINE_EXPORT int32_t ParallelDownloads(int32_t source)
{
    (void)source; // every source's tiles come from one host at a time
    // The same connection count is returned for every source number.
    return tilnova::Downloader::kConnectionsPerHost;
}

ENGINE_EXPORT void CoordsTransform(double lat, double lon, int32_t source, double *x, double *y)
{
    ClearAvxUpperState();
    auto &e = engine();
    // The zoom is the engine's current one, not a parameter. Null output pointers are skipped.
    const auto p = tilnova::geoToWorld({lat, lon}, e.currentZoom(), e.projection(source));
    if (x)
        *x = p.x;
    if (y)
        *y = p.y;
}

ENGINE_EXPORT void CoordsTransformInv(double x, double y, int32_t source, double *lat, double *lon)
{
    ClearAvxUpperState();
    auto &e = engine();
    const auto g = tilnova::worldToGeo({x, y}, e.currentZoom(), e.projection(source));
    if (lat)
        *lat = g.lat;
    if (lon)
        *lon = g.lon;
}

} // extern "C"

// Compilation fails if an export's signature drifts from the matching pointer type in
// engine_abi.h.
static_assert(std::is_same_v<decltype(&LoadSettings), TnLoadSettingsFn>);
static_assert(std::is_same_v<decltype(&DrawFromCashe), TnDrawFromCasheFn>);
static_assert(std::is_same_v<decltype(&DownloadToCashe), TnDownloadToCasheFn>);
static_assert(std::is_same_v<decltype(&CoordsTransform), TnCoordsTransformFn>);
static_assert(std::is_same_v<decltype(&ParallelDownloads), TnParallelDownloadsFn>);
static_assert(std::is_same_v<decltype(&CoordsTransformInv), TnCoordsTransformInvFn>);

// The batch form of CoordsTransform: the zoom and projection are read once.
// A point equal to the one before it reuses its result (parked vehicles send
// runs of them); the result is the same either way.
extern "C" ENGINE_EXPORT void CoordsTransformBatch(const double *coords, int32_t count, int32_t stride, int32_t source,
                                                   double *xyOut)
{
    ClearAvxUpperState();
    // stride is counted in doubles. Each record holds longitude first and latitude second, the
    // reverse of CoordsTransform's argument order, so a stride below 2 is refused.
    if (!coords || !xyOut || count <= 0 || stride < 2)
        return;
    auto &e = engine();
    const int32_t zoom = e.currentZoom();
    const auto projection = e.projection(source);
    // These values are compared only from k = 1 onward, because the first point is always
    // computed.
    double lastLon = 0.0, lastLat = 0.0;
    tilnova::WorldPoint p{0.0, 0.0};
    for (int32_t k = 0; k < count; ++k) {
        // Indices are multiplied in size_t so that large counts and strides do not overflow int32.
        const double lon = coords[std::size_t(k) * std::size_t(stride)];
        const double lat = coords[std::size_t(k) * std::size_t(stride) + 1];
        // The comparison is exact. A NaN never equals itself, so NaN points are always recomputed.
        if (k == 0 || lon != lastLon || lat != lastLat) {
            p = tilnova::geoToWorld({lat, lon}, zoom, projection);
            lastLon = lon;
            lastLat = lat;
        }
        // Output is packed x, y pairs, whatever the input stride.
        xyOut[2 * std::size_t(k)] = p.x;
        xyOut[2 * std::size_t(k) + 1] = p.y;
    }
}
static_assert(std::is_same_v<decltype(&CoordsTransformBatch), TnCoordsTransformBatchFn>);
