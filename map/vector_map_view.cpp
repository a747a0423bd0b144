#include "map/vector_map_view.h"

#include "map/engine_binding.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/render_state.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>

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

int32_t EngineOffset(double offset)
{
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    if (std::isnan(offset))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(offset), lo, hi));
}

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

void ZoomVectorAt(int32_t direction, double x, double y)
{
    TMapViewport &v = MapViewport;
    double lon = 0, lat = 0;
    ScreenToGeo(x, y, lon, lat);
    if (v.PixelNaMetr > SmallestZoomOutScale || direction > 0)
        v.PixelNaMetr *= 1 + 0.1 * direction;
    if (!(v.PixelNaMetr > 0))
        return;
    v.DeltaxMouse = 0;
    v.DeltayMouse = 0;
    ApplyEngineParameters();
    double px = 0, py = 0;
    if (GeoToScreen(lon, lat, px, py)) {
        v.DeltaxMouse = x - px;
        v.DeltayMouse = y - py;
    }
    FitView();
    RequestMapRedraw(false);
}

bool OpenVectorMap(const QString &path)
{
    TMapViewport &v = MapViewport;
    const TKartovexEngine &engine = MapEngines.Kartovex;
    if (!engine.Loaded)
        return false;
    if (v.MapHandle != 0)
        engine.CloseMapHandle(v.MapHandle);
    char name[1024] = {};
    char summary[1024] = {};
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    v.MapHandle = engine.CreateMap(QFile::encodeName(path).constData(), name, summary, &v.MinLon, &v.MinLat, &v.MaxLon,
                                   &v.MaxLat, &v.MinLevel, &v.MaxLevel, &flag1, &flag2);
    if (v.MapHandle == 0) {
        if (v.Mode == MapMode::Vector)
            v.Mode = MapMode::None;
        return false;
    }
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
    if (v.IzmenjaemiiMp < v.MinLevel || v.IzmenjaemiiMp > v.MaxLevel)
        v.IzmenjaemiiMp = v.MaxLevel;
    if (OnMapLevelRange)
        OnMapLevelRange(v.MinLevel, v.MaxLevel);
    RequestMapRedraw(false);
    return true;
}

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
