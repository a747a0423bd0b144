// The C entry points of libKartovex.so (engine_abi.h). No exception leaves
// them: a failure shows as a 0 result.
//
// Calls the program looks up but never makes behave minimally:
//  - SetGetTypeProjections: the only projection is 0 (Mercator, see
//    kartovex/projection.h). set = 0 writes 0 to *projection; set != 0
//    accepts only 0. Returns 1, or 0 for an unknown handle or refused value.
//  - FunctionSelectingObjectsDll: writes the label of the nearest point
//    object within 8 pixels of (x, y) (pixels with the offset, current view
//    and level) into textOut and returns 1; otherwise writes "" and returns 0.
//  - ChangeProjectionAndPriority: returns 1 for projection 0 (priority is
//    ignored), 0 otherwise.
//  - PrioritySetGet: there are no priorities; get writes 0. Returns 1 for a
//    known handle.
//  - SaveToFile: saving is not supported; returns 0 and writes nothing.

#include "engines/cpu_state.h"
#include "engines/engine_abi.h"

#include "kartovex/mp_parser.h"
#include "map_handle.h"
#include "map_renderer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

using namespace kartovex;

namespace {

// Copies UTF-8 text into a 1024-byte buffer without cutting a character.
void writeText(char *out, const std::string &text)
{
    // A null buffer is skipped, so callers may pass null for any text they do not want.
    if (!out)
        return;
    // At most 1023 bytes are copied, leaving index 1023 of the 1024-byte buffer for the
    // terminator.
    std::size_t n = std::min<std::size_t>(text.size(), 1023);
    // While the cut falls on a UTF-8 continuation byte (10xxxxxx), the loop steps back so the copy
    // ends before a partial character. For example, if a two-byte character sits at bytes
    // 1022–1023 of a 1500-byte text, n drops from 1023 to 1022. When the whole text fits, n equals
    // its size and the loop does not run.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The highest level that shows anything. Garmin-style maps leave their last
// level empty (it only marks where the map ends), and a map opened at an
// empty level would show a blank sheet.
int offeredMaxLevel(const MapData &map)
{
    // A value of -1 means no object has been seen yet. For a map without objects, the map's own
    // top level is offered.
    int highest = -1;
    for (const MapObject &o : map.objects)
        highest = std::max(highest, int(o.highestLevel));
    // The result is the highest level any object reaches, kept inside the map's range. With levels
    // 0..4, objects reaching 3 give 3, and objects claiming 7 give 4.
    return highest < 0 ? map.maxLevel() : std::clamp(highest, map.minLevel(), map.maxLevel());
}

bool canDrawText()
{
    // Fonts need a GUI application object; a host without one gets no labels.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

extern "C" {

// Parses the file, moves the map into a new handle and returns its id. On failure it returns 0,
// with an empty name in textOut1 and the reason in textOut2.
ENGINE_EXPORT int32_t CreateMapEx(const char *path, char *textOut1, char *textOut2, double *minLon, double *minLat,
                                  double *maxLon, double *maxLat, int32_t *minLevel, int32_t *maxLevel,
                                  uint8_t *flagOut1, uint8_t *flagOut2, const EngineNotifier *notifier,
                                  const int32_t *stopFlag)
{
    try {
        if (!path) {
            writeText(textOut1, "");
            writeText(textOut2, "no file name");
            return 0;
        }
        ParseLimits limits;
        // A progress callback is installed only when there is something to report to or a flag to
        // poll.
        if (notifier || stopFlag) {
            limits.onProgress = [notifier, stopFlag](std::size_t read, std::size_t size) {
                // The percentage is read / (size / 100 + 1); the +1 avoids dividing by zero for
                // files under 100 bytes. For size 1000 and read 500, this gives 500 / 11 = 45. The
                // min caps it at 100.
                if (notifier && notifier->notify && size > 0)
                    notifier->notify(notifier->context,
                                     static_cast<int32_t>(std::min<std::size_t>(100, read / (size / 100 + 1))));
                // Returning false asks the parser to stop, which leads to the Cancelled status.
                // The flag belongs to the program and is read atomically.
                return !(stopFlag && __atomic_load_n(stopFlag, __ATOMIC_RELAXED) != 0);
            };
        }
        ParseResult result = parseMpFile(path, limits);
        if (result.status != ParseStatus::Ok) {
            writeText(textOut1, "");
            writeText(textOut2,
                      result.status == ParseStatus::FileMissing     ? "cannot read the file"
                          : result.status == ParseStatus::NotAFile  ? "not a regular file"
                          : result.status == ParseStatus::Cancelled ? "cancelled"
                                                                    : "not a map");
            return 0;
        }
        // These values are copied out before ownership of the map moves into the handle below.
        const MapData &map = *result.map;
        const ParseStats stats = map.stats;
        const GeoBox extent = map.extent;
        const int lo = map.minLevel(), hi = offeredMaxLevel(map);
        const std::string name = map.header.name;
        // The MapHandle constructor builds the spatial index, the three projections and the ground
        // points from the map.
        auto handle = std::make_shared<MapHandle>(std::unique_ptr<const MapData>(result.map.release()));
        const int32_t id = HandleTable::instance().add(std::move(handle));
        // A 0 means the table has run out of ids. The handle is dropped, the map is freed and no
        // output is written.
        if (id == 0)
            return 0;
        // snprintf truncates the summary to 255 characters plus the terminator.
        char summary[256];
        std::snprintf(summary, sizeof summary,
                      "%u points, %u lines, %u areas; dropped %u broken objects, skipped %u sections, %u bad lines",
                      stats.points, stats.lines, stats.areas, stats.brokenObjects, stats.skippedSections,
                      stats.badLines);
        writeText(textOut1, name);
        writeText(textOut2, summary);
        if (minLon)
            *minLon = extent.minLon;
        if (minLat)
            *minLat = extent.minLat;
        if (maxLon)
            *maxLon = extent.maxLon;
        if (maxLat)
            *maxLat = extent.maxLat;
        if (minLevel)
            *minLevel = lo;
        if (maxLevel)
            *maxLevel = hi;
        // 1 when the reader had to drop something; 3 view types are offered.
        if (flagOut1)
            *flagOut1 = (stats.brokenObjects + stats.badLines) > 0 ? 1 : 0;
        if (flagOut2)
            *flagOut2 = 3;
        return id;
    } catch (...) {
        return 0;
    }
}

// Same as CreateMapEx, but with no progress reports and no way to cancel.
ENGINE_EXPORT int32_t CreateMap(const char *path, char *textOut1, char *textOut2, double *minLon, double *minLat,
                                double *maxLon, double *maxLat, int32_t *minLevel, int32_t *maxLevel, uint8_t *flagOut1,
                                uint8_t *flagOut2)
{
    return CreateMapEx(path, textOut1, textOut2, minLon, minLat, maxLon, maxLat, minLevel, maxLevel, flagOut1, flagOut2,
                       nullptr, nullptr);
}

// Unknown ids are ignored. The map itself is freed only when the last holder of a found handle
// lets go.
ENGINE_EXPORT void CloseMapHandle(int32_t handle)
{
    try {
        HandleTable::instance().remove(handle);
    } catch (...) {
    }
}

// Stores the view for later draws and conversions; an unknown handle is ignored.
ENGINE_EXPORT void SetParameters(int32_t handle, int32_t offsetX, int32_t offsetY, double pixelsPerMetre,
                                 const int32_t *level, double scaleFactor, uint8_t viewType)
{
    try {
        const auto h = HandleTable::instance().find(handle);
        if (!h)
            return;
        ViewState state;
        state.offsetX = offsetX;
        state.offsetY = offsetY;
        state.pixelsPerMetre = pixelsPerMetre;
        // Only the pointer is kept, so a level the program changes later is seen at draw time. The
        // pointed-to value must stay valid while the handle is used.
        state.level = level;
        state.scaleFactor = scaleFactor;
        state.view = viewTypeFromCode(viewType);
        h->setState(state);
    } catch (...) {
    }
}

ENGINE_EXPORT int32_t DrawMap(int32_t handle, const EngineBitmap *target, int32_t, int32_t,
                              const EngineNotifier *notifier, const int32_t *stopFlag)
{
    ClearAvxUpperState();
    try {
        const auto h = HandleTable::instance().find(handle);
        // The target must hold 32-bit pixels: at least 4 bytes per pixel per row, so a width of
        // 800 needs at least 3200 bytes per line.
        if (!h || !target || !target->bits || target->width <= 0 || target->height <= 0 ||
            target->bytesPerLine < 4 * target->width)
            return 0;
        const ViewState state = h->state();
        // Drawing is refused until SetParameters has given a positive, finite scale; the negated
        // comparison also rejects NaN.
        if (!(state.pixelsPerMetre > 0) || !std::isfinite(state.pixelsPerMetre))
            return 0;
        // The QImage wraps the program's buffer without copying, so drawing lands directly in its
        // bitmap.
        QImage image(target->bits, target->width, target->height, target->bytesPerLine,
                     QImage::Format_ARGB32_Premultiplied);
        RenderParams params;
        params.pixelsPerMetre = state.pixelsPerMetre;
        params.offsetX = state.offsetX;
        params.offsetY = state.offsetY;
        params.level = state.currentLevel();
        // A zero, negative or non-finite style scale falls back to 1.
        params.styleScale = std::isfinite(state.scaleFactor) && state.scaleFactor > 0 ? state.scaleFactor : 1.0;
        // This is checked on every draw, because the host may or may not run a GUI application
        // object.
        params.drawText = canDrawText();
        MapRenderer::StopCheck stop;
        if (stopFlag)
            stop = [stopFlag] { return __atomic_load_n(stopFlag, __ATOMIC_RELAXED) != 0; };
        MapRenderer::Progress progress;
        if (notifier && notifier->notify)
            progress = [notifier](int value) { notifier->notify(notifier->context, value); };
        // 0 is returned when the render did not finish, for example after the stop flag was set.
        const bool whole = MapRenderer::render(h->map(), h->index(), h->projection(state.view), params, image, stop,
                                               progress, h->groundPoints());
        return whole ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Takes the scale as an argument rather than from the stored state, and applies no offset. An
// unknown handle yields (0, 0).
ENGINE_EXPORT void PrintPointMap(int32_t handle, double pixelsPerMetre, double lon, double lat, double *x, double *y)
{
    ClearAvxUpperState();
    try {
        double px = 0.0, py = 0.0;
        if (const auto h = HandleTable::instance().find(handle))
            h->projection(h->state().view).toPixel(pixelsPerMetre, lon, lat, px, py);
        if (x)
            *x = px;
        if (y)
            *y = py;
    } catch (...) {
    }
}

// The offset is subtracted and the result divided by the scale to get view metres. For example,
// offsetX 100, x 300 and 2 pixels per metre give 100 m. Without a valid scale, the centre of the
// map's extent is returned; an unknown handle leaves the outputs untouched.
ENGINE_EXPORT void InversePointDll(int32_t handle, double *lon, double *lat, double x, double y)
{
    ClearAvxUpperState();
    try {
        const auto h = HandleTable::instance().find(handle);
        if (!h)
            return;
        const ViewState state = h->state();
        const MapData &map = h->map();
        double outLon = (map.extent.minLon + map.extent.maxLon) * 0.5;
        double outLat = (map.extent.minLat + map.extent.maxLat) * 0.5;
        if (state.pixelsPerMetre > 0 && std::isfinite(state.pixelsPerMetre))
            h->projection(state.view)
                .fromView((x - state.offsetX) / state.pixelsPerMetre, (y - state.offsetY) / state.pixelsPerMetre,
                          outLon, outLat);
        if (lon)
            *lon = outLon;
        if (lat)
            *lat = outLat;
    } catch (...) {
    }
}

ENGINE_EXPORT int32_t SetGetTypeProjections(int32_t handle, int32_t set, int32_t *projection)
{
    try {
        if (!HandleTable::instance().find(handle) || !projection)
            return 0;
        if (set == 0) {
            *projection = 0;
            return 1;
        }
        // A set request only checks the requested value; nothing is stored.
        return *projection == 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ENGINE_EXPORT int32_t FunctionSelectingObjectsDll(int32_t handle, double x, double y, char *textOut, int32_t textSize)
{
    try {
        // The text is emptied first, so every failing path below leaves "".
        if (textOut && textSize > 0)
            textOut[0] = '\0';
        const auto h = HandleTable::instance().find(handle);
        if (!h)
            return 0;
        const ViewState state = h->state();
        // Coordinates of magnitude 1e9 or more, or NaN, are rejected so the offset arithmetic
        // below stays within int range.
        if (!(state.pixelsPerMetre > 0) || !std::isfinite(state.pixelsPerMetre) || !(std::fabs(x) < 1e9) ||
            !(std::fabs(y) < 1e9))
            return 0;
        const MapData &map = h->map();
        const ViewProjection &view = h->projection(state.view);
        // The level is clamped so that an out-of-range program level still finds objects.
        const int level = std::clamp(state.currentLevel(), map.minLevel(), map.maxLevel());
        RenderParams params;
        params.pixelsPerMetre = state.pixelsPerMetre;
        // The offset is shifted so the click falls at pixel (8, 8) of a 16×16 window, and the
        // window's visible box becomes the search area. With offset 0 and a click at (100, 50),
        // offsetX is -92 and offsetY is -42.
        params.offsetX = static_cast<int>(std::clamp(std::floor(state.offsetX - x + 8), -2e9, 2e9));
        params.offsetY = static_cast<int>(std::clamp(std::floor(state.offsetY - y + 8), -2e9, 2e9));
        const GeoBox box = MapRenderer::visibleBox(view, params, 16, 16);
        // 64 is the square of the 8-pixel radius. Because the comparison is <=, an equally distant
        // later object replaces an earlier one.
        double best = 64.0; // squared pixels
        const MapObject *found = nullptr;
        for (std::uint32_t id : h->index().query(box)) {
            const MapObject &o = map.objects[id];
            // Objects that are not points, or that have no geometry at this level, are skipped.
            const auto parts = map.partsAt(o, level);
            if (o.kind != ObjectKind::Point || parts.empty())
                continue;
            // A point object's position is the first point of its first part at this level.
            const GeoPoint &p = map.points[parts.front().firstPoint];
            double px, py;
            view.toPixel(state.pixelsPerMetre, p.lon, p.lat, px, py);
            // The real offset is added back so the distance is measured in the caller's pixel
            // space.
            const double dx = px + state.offsetX - x, dy = py + state.offsetY - y;
            if (dx * dx + dy * dy <= best) {
                best = dx * dx + dy * dy;
                found = &o;
            }
        }
        if (!found)
            return 0;
        if (textOut && textSize > 0) {
            const std::string_view label = map.label(*found);
            // textSize - 1 leaves room for the terminator, and the loop below steps back from a
            // cut inside a UTF-8 character in the same way as writeText.
            std::size_t n = std::min<std::size_t>(label.size(), static_cast<std::size_t>(textSize - 1));
            while (n > 0 && n < label.size() && (static_cast<unsigned char>(label[n]) & 0xC0) == 0x80)
                --n;
            std::memcpy(textOut, label.data(), n);
            textOut[n] = '\0';
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

ENGINE_EXPORT int32_t ChangeProjectionAndPriority(int32_t handle, int32_t projection, int32_t)
{
    try {
        // Because && binds tighter than ?:, both the known handle and projection 0 are required
        // for a 1.
        return HandleTable::instance().find(handle) && projection == 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ENGINE_EXPORT int32_t PrioritySetGet(int32_t handle, int32_t set, int32_t *priority)
{
    try {
        if (!HandleTable::instance().find(handle))
            return 0;
        // A set request, or a null pointer, is accepted and has no effect.
        if (set == 0 && priority)
            *priority = 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

ENGINE_EXPORT int32_t SaveToFile(int32_t, const char *)
{
    return 0;
}

} // extern "C"

// The signatures above must stay those of engine_abi.h.
static_assert(std::is_same_v<decltype(&CreateMap), KvCreateMapFn>);
static_assert(std::is_same_v<decltype(&CreateMapEx), KvCreateMapExFn>);
static_assert(std::is_same_v<decltype(&CloseMapHandle), KvCloseMapHandleFn>);
static_assert(std::is_same_v<decltype(&SetParameters), KvSetParametersFn>);
static_assert(std::is_same_v<decltype(&DrawMap), KvDrawMapFn>);
static_assert(std::is_same_v<decltype(&PrintPointMap), KvPrintPointMapFn>);
static_assert(std::is_same_v<decltype(&InversePointDll), KvInversePointDllFn>);
static_assert(std::is_same_v<decltype(&SetGetTypeProjections), KvSetGetTypeProjectionsFn>);
static_assert(std::is_same_v<decltype(&FunctionSelectingObjectsDll), KvFunctionSelectingObjectsDllFn>);
static_assert(std::is_same_v<decltype(&ChangeProjectionAndPriority), KvChangeProjectionAndPriorityFn>);
static_assert(std::is_same_v<decltype(&PrioritySetGet), KvPrioritySetGetFn>);
static_assert(std::is_same_v<decltype(&SaveToFile), KvSaveToFileFn>);

#ifndef POLYTRACE_ENGINE_WITHOUT_BATCH
// The batch form of PrintPointMap: one handle look-up for the whole block.
// Optional in the ABI: a test build leaves it out (POLYTRACE_ENGINE_WITHOUT_BATCH)
// to check the program's point-by-point fallback.
// A point equal to the one before it reuses its pixel (parked vehicles send
// runs of them); the result is the same either way.
extern "C" ENGINE_EXPORT void PrintPointMapBatch(int32_t handle, double pixelsPerMetre, const double *coords,
                                                 int32_t count, int32_t stride, double *xyOut)
{
    ClearAvxUpperState();
    // stride counts doubles per input point and must cover lon and lat. Invalid arguments leave
    // xyOut untouched.
    if (!coords || !xyOut || count <= 0 || stride < 2)
        return;
    try {
        const auto h = HandleTable::instance().find(handle);
        if (!h) {
            // An unknown handle zeroes every output pair.
            std::fill(xyOut, xyOut + 2 * std::size_t(count), 0.0);
            return;
        }
        // The projection is looked up once for the whole block.
        const ViewProjection &view = h->projection(h->state().view);
        double lastLon = 0.0, lastLat = 0.0, px = 0.0, py = 0.0;
        for (int32_t k = 0; k < count; ++k) {
            // The index is computed in size_t so that k × stride cannot overflow int32.
            const double lon = coords[std::size_t(k) * std::size_t(stride)];
            const double lat = coords[std::size_t(k) * std::size_t(stride) + 1];
            // k == 0 forces the first conversion whatever the initial lastLon/lastLat are. The
            // comparison is exact, and a NaN coordinate never matches, so it is always recomputed.
            if (k == 0 || lon != lastLon || lat != lastLat) {
                view.toPixel(pixelsPerMetre, lon, lat, px, py);
                lastLon = lon;
                lastLat = lat;
            }
            xyOut[2 * std::size_t(k)] = px;
            xyOut[2 * std::size_t(k) + 1] = py;
        }
    } catch (...) {
    }
}
static_assert(std::is_same_v<decltype(&PrintPointMapBatch), KvPrintPointMapBatchFn>);
#endif
