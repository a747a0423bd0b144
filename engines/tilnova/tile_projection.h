// Geographic degrees <-> world pixels of the tile pyramid. The world is
// 256 * 2^(zoom-1) pixels per side, origin at the top-left (180 W, the
// projection's northern limit), y growing southwards.
#pragma once

#include "tile_sources.h"

namespace tilnova {

struct WorldPoint {
    double x;
    double y;
};

struct GeoPoint {
    double lat;
    double lon;
};

double worldSize(int zoom);

// Latitudes beyond the projection's limit (85.0511 for the sphere, 85.0841
// for the ellipsoid) are clamped to it; longitudes are not wrapped.
WorldPoint geoToWorld(GeoPoint geo, int zoom, Projection projection);
GeoPoint worldToGeo(WorldPoint world, int zoom, Projection projection);

double latitudeLimit(Projection projection);

} // namespace tilnova
