#include "map_viewport.h"

#include <cmath>

TMapViewport MapViewport;

bool WorldSize(int32_t zoom, int32_t &width, int32_t &height)
{
    if (zoom < MinZoom || zoom > MaxZoom)
        return false;
    const auto size = static_cast<int32_t>(256.0 * std::pow(2.0, zoom - 1));
    width = size;
    height = size;
    return true;
}

void CentreWorld()
{
    MapViewport.TileViewRestored = false;
    MapViewport.Zoom = 3;
    int32_t width = 0;
    int32_t height = 0;
    WorldSize(3, width, height);
    MapViewport.DeltaXMouseGe = width / 2;
    MapViewport.DeltaYMouseGe = height / 2;
}
