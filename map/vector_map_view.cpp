/*
 * Drives the vector engine for the map area from the fields of MapViewport. After each change of
 * scale or offset, ApplyEngineParameters must run before GeoToScreen or ScreenToGeo reads a
 * position. That is why fitting, zooming and showing clear an offset, apply, measure a point, then
 * write the offset and apply again. Opening happens in two steps: CreateVectorMapFile only gets a
 * handle and bounds from the engine, and ShowVectorMapFile swaps that handle into the viewport and
 * closes the one before. DiscardVectorMapFile frees a handle that was never shown, and
 * OpenVectorMap does both steps in one call.
 */
#include "map/vector_map_view.h"

#include "map/engine_binding.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/render_state.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

// Empty unless the owner sets it; ShowVectorMapFile calls it only when set.
std::function<void(int32_t, int32_t)> OnMapLevelRange;

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double MetresPerDegreeLatitude = Pi * 35315.43;
constexpr double MetresPerDegreeLongitude = Pi * 35433.88888889;
constexpr double SmallestZoomOutScale = 0.00005;

double halfBitmapWidth()
{
    return MapLayerBitmap.width() / 2;
}

double halfBitmapHeight()
{
    return MapLayerBitmap.height() / 2;
}

} // namespace

// NaN gives 0, and values beyond the int32 range, infinities included, clamp to its ends; the rest
// truncate toward zero. Example: -3.7 gives -3, and 3e9 gives 2147483647.
int32_t EngineOffset(double offset)
{
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    if (std::isnan(offset))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(offset), lo, hi));
}

// Does nothing while the vector engine is not loaded.
void ApplyEngineParameters()
{
    const TMapViewport &v = MapViewport;
    if (!MapEngines.Kartovex.Loaded)
        return;
    MapEngines.Kartovex.SetParameters(v.MapHandle, EngineOffset(v.DeltaxMouse), EngineOffset(v.DeltayMouse),
                                      v.PixelNaMetr, v.IzmenjaemiiMp.address(), v.ScaleFactor, v.Type3D);
}

void FitVectorView()
{
    TMapViewport &v = MapViewport;
    ApplyEngineParameters();
    double left = 0, bottom = 0, right = 0, top = 0;
    GeoToScreen(v.MinLon, v.MinLat, left, bottom);
    GeoToScreen(v.MaxLon, v.MaxLat, right, top);
    const double centreLon = (v.MinLon + v.MaxLon) * 0.5;
    const double centreLat = (v.MinLat + v.MaxLat) * 0.5;

    // Per axis, a map narrower than the view has its middle put at the bitmap's middle. Otherwise
    // a gap at one edge is closed only when the map overhangs the other edge. Example: width 800
    // and a map spanning 100..1500 lower DeltaxMouse by 100, so the left edge meets the view.
    if (v.ViewWidth > right - left) {
        v.DeltaxMouse = 0;
        ApplyEngineParameters();
        double cx = 0, cy = 0;
        GeoToScreen(centreLon, centreLat, cx, cy);
        v.DeltaxMouse = halfBitmapWidth() - cx;
        ApplyEngineParameters();
    } else {
        if (left > 0 && right > v.ViewWidth)
            v.DeltaxMouse -= left;
        if (left < 0 && right < v.ViewWidth)
            v.DeltaxMouse += v.ViewWidth - right;
        ApplyEngineParameters();
    }

    // The same rule applies vertically: MinLat is read as the bottom edge and MaxLat as the top,
    // so bottom - top is the map's height.
    if (v.ViewHeight > bottom - top) {
        v.DeltayMouse = 0;
        ApplyEngineParameters();
        double cx = 0, cy = 0;
        GeoToScreen(centreLon, centreLat, cx, cy);
        v.DeltayMouse = halfBitmapHeight() - cy;
        ApplyEngineParameters();
    } else {
        if (top > 0 && bottom > v.ViewHeight)
            v.DeltayMouse -= top;
        if (top < 0 && bottom < v.ViewHeight)
            v.DeltayMouse += v.ViewHeight - bottom;
        ApplyEngineParameters();
    }
}

// Reads the geographic point under (x, y) before the scale changes, scales by 10% per step of
// direction, then shifts the offsets so that point lands back under (x, y). Example: direction 1
// turns 0.01 into 0.011, and -1 turns it into 0.009.
void ZoomVectorAt(int32_t direction, double x, double y)
{
    TMapViewport &v = MapViewport;
    double lon = 0, lat = 0;
    ScreenToGeo(x, y, lon, lat);
    // At or below SmallestZoomOutScale, only zooming in changes the scale.
    if (v.PixelNaMetr > SmallestZoomOutScale || direction > 0)
        v.PixelNaMetr *= 1 + 0.1 * direction;
    // A result that is not positive stops here, before the offsets are touched and with no refit
    // or redraw.
    if (!(v.PixelNaMetr > 0))
        return;
    v.DeltaxMouse = 0;
    v.DeltayMouse = 0;
    ApplyEngineParameters();
    double px = 0, py = 0;
    // If the point cannot be projected, the offsets stay zero.
    if (GeoToScreen(lon, lat, px, py)) {
        v.DeltaxMouse = x - px;
        v.DeltayMouse = y - py;
    }
    FitView();
    RequestMapRedraw(false);
}

QString VectorMapFileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("файл не найден");
    if (info.isDir())
        return QStringLiteral("это папка, а не файл карты");
    if (!info.isFile())
        return QStringLiteral("это не обычный файл (устройство или канал)");
    if (info.size() > MaxVectorMapFileBytes)
        return QStringLiteral("файл больше %1 МБ").arg(MaxVectorMapFileBytes >> 20);
    return {};
}

VectorMapFile CreateVectorMapFile(const QString &path, const EngineNotifier *notifier, const int32_t *stop)
{
    VectorMapFile file;
    const TKartovexEngine &engine = MapEngines.Kartovex;
    if (!engine.Loaded) {
        file.Reason = QStringLiteral("модуль векторных карт не загружен");
        return file;
    }
    file.Reason = VectorMapFileProblem(path);
    if (!file.Reason.isEmpty())
        return file;
    char name[1024] = {};
    char summary[1024] = {};
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    const QByteArray encoded = QFile::encodeName(path);
    // The extended entry, when present, receives the notifier and stop pointer; the plain entry
    // opens without progress or cancelling. The map's name and both flags are read but not kept.
    file.Handle = engine.CreateMapEx
        ? engine.CreateMapEx(encoded.constData(), name, summary, &file.MinLon, &file.MinLat, &file.MaxLon, &file.MaxLat,
                             &file.MinLevel, &file.MaxLevel, &flag1, &flag2, notifier, stop)
        : engine.CreateMap(encoded.constData(), name, summary, &file.MinLon, &file.MinLat, &file.MaxLon, &file.MaxLat,
                           &file.MinLevel, &file.MaxLevel, &flag1, &flag2);
    // The engine's summary text picks the reason; any other text falls back to the general
    // unreadable one.
    if (file.Handle == 0) {
        const QByteArray why(summary);
        if (why == "not a map")
            file.Reason = QStringLiteral("в файле нет карты");
        else if (why == "not a regular file")
            file.Reason = QStringLiteral("это не обычный файл (устройство или канал)");
        else if (why == "cancelled")
            file.Reason = QStringLiteral("открытие прервано");
        else
            file.Reason = QStringLiteral("файл не читается");
    }
    return file;
}

void DiscardVectorMapFile(const VectorMapFile &file)
{
    if (file.Handle != 0 && MapEngines.Kartovex.Loaded)
        MapEngines.Kartovex.CloseMapHandle(file.Handle);
}

// Takes over file.Handle and closes the map shown before. When VectorViewRestored is set, the
// saved level, scale and offsets are kept once and the flag is cleared. Otherwise the level goes
// to the highest, and the scale makes the map's longer side in degrees fill the bitmap's matching
// side. Example: a map 2° tall and 1° wide divides the bitmap's height by 2° of latitude in
// metres. The map's middle is then placed at the bitmap's middle.
void ShowVectorMapFile(const VectorMapFile &file)
{
    TMapViewport &v = MapViewport;
    const TKartovexEngine &engine = MapEngines.Kartovex;
    if (file.Handle == 0 || !engine.Loaded)
        return;
    if (v.MapHandle != 0)
        engine.CloseMapHandle(v.MapHandle);
    v.MapHandle = file.Handle;
    v.MinLon = file.MinLon;
    v.MinLat = file.MinLat;
    v.MaxLon = file.MaxLon;
    v.MaxLat = file.MaxLat;
    v.MinLevel = file.MinLevel;
    v.MaxLevel = file.MaxLevel;
    // A map that arrives while tiles are shown waits behind them.
    const bool showNow = v.Mode != MapMode::Tile;
    if (showNow)
        v.Mode = MapMode::Vector;
    v.ScaleFactor = 1.0;
    if (v.VectorViewRestored) {
        v.VectorViewRestored = false;
    } else {
        v.IzmenjaemiiMp = v.MaxLevel;
        if (v.MaxLat - v.MinLat >= v.MaxLon - v.MinLon)
            v.PixelNaMetr = MapLayerBitmap.height() / ((v.MaxLat - v.MinLat) * MetresPerDegreeLatitude);
        else
            v.PixelNaMetr = MapLayerBitmap.width() / ((v.MaxLon - v.MinLon) * MetresPerDegreeLongitude);
        v.DeltaxMouse = 0;
        v.DeltayMouse = 0;
        ApplyEngineParameters();
        double cx = 0, cy = 0;
        if (GeoToScreen((v.MinLon + v.MaxLon) * 0.5, (v.MinLat + v.MaxLat) * 0.5, cx, cy)) {
            v.DeltaxMouse = halfBitmapWidth() - cx;
            v.DeltayMouse = halfBitmapHeight() - cy;
        }
    }
    // A restored level outside the new map's range is also reset to MaxLevel.
    if (v.IzmenjaemiiMp < v.MinLevel || v.IzmenjaemiiMp > v.MaxLevel)
        v.IzmenjaemiiMp = v.MaxLevel;
    if (OnMapLevelRange)
        OnMapLevelRange(v.MinLevel, v.MaxLevel);
    if (showNow)
        RequestMapRedraw(false);
}

// Opens with no notifier and no stop, so there is no progress and no cancelling.
bool OpenVectorMap(const QString &path, QString *reason)
{
    const VectorMapFile file = CreateVectorMapFile(path);
    if (file.Handle == 0) {
        if (reason)
            *reason = file.Reason;
        return false;
    }
    ShowVectorMapFile(file);
    return true;
}

// Clears the handle even without the engine, so HasVectorMap then reports false. The mode is left
// unchanged.
void CloseVectorMap()
{
    TMapViewport &v = MapViewport;
    if (v.MapHandle != 0 && MapEngines.Kartovex.Loaded)
        MapEngines.Kartovex.CloseMapHandle(v.MapHandle);
    v.MapHandle = 0;
}

bool HasVectorMap()
{
    return MapViewport.MapHandle != 0;
}
