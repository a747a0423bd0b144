/*
 * Converts between degrees and world pixels for spherical or WGS84 ellipsoidal Mercator. Both
 * directions pass through a northing measured in units of the semi-major axis. geoToWorld clamps
 * latitude to latitudeLimit, takes the northing, and scales the range pi..-pi onto 0..worldSize.
 * worldToGeo undoes the scaling and recovers latitude in latitudeFromNorthing; for the spherical
 * case this is a closed form, and for the ellipsoid it iterates. latitudeLimit keeps its two
 * results in function statics computed on the first call.
 */
#include "tile_projection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tilnova {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kEccentricity = 0.0818191908426; // WGS84 first eccentricity
constexpr double kDegree = kPi / 180.0;

// Northing on the unit sphere or ellipsoid (metres divided by the semi-major axis).
double northing(double phi, Projection projection)
{
    // The spherical northing ln(tan(pi/4 + phi/2)) is 0 at the equator.
    double y = std::log(std::tan(kPi / 4.0 + phi / 2.0));
    if (projection == Projection::EllipsoidalMercator) {
        const double es = kEccentricity * std::sin(phi);
        // The ellipsoid term is negative north of the equator. A given northing is therefore
        // reached at a higher latitude, which is why the ellipsoid's limit is larger.
        y += kEccentricity / 2.0 * std::log((1.0 - es) / (1.0 + es));
    }
    return y;
}

double latitudeFromNorthing(double y, Projection projection)
{
    // The spherical inverse is exact. For the ellipsoid it is only the starting guess for a
    // fixed-point iteration, which stops after 15 steps or once a step moves less than 1e-12
    // radians.
    const double t = std::exp(-y);
    double phi = kPi / 2.0 - 2.0 * std::atan(t);
    if (projection == Projection::EllipsoidalMercator) {
        for (int i = 0; i < 15; ++i) {
            const double es = kEccentricity * std::sin(phi);
            const double next = kPi / 2.0 - 2.0 * std::atan(t * std::pow((1.0 - es) / (1.0 + es), kEccentricity / 2.0));
            const bool converged = std::abs(next - phi) < 1e-12;
            phi = next;
            if (converged)
                break;
        }
    }
    return phi;
}

} // namespace

double worldSize(int zoom)
{
    // Computes 256 * 2^(zoom-1) exactly: zoom 1 gives 256 and zoom 3 gives 1024.
    return std::ldexp(256.0, zoom - 1);
}

double latitudeLimit(Projection projection)
{
    // The latitude whose northing is pi: the top edge of the square world.
    static const double spherical = latitudeFromNorthing(kPi, Projection::SphericalMercator) / kDegree;
    static const double ellipsoidal = latitudeFromNorthing(kPi, Projection::EllipsoidalMercator) / kDegree;
    // The statics are initialised once; C++ makes that initialisation thread-safe.
    return projection == Projection::EllipsoidalMercator ? ellipsoidal : spherical;
}

WorldPoint geoToWorld(GeoPoint geo, int zoom, Projection projection)
{
    const double limit = latitudeLimit(projection);
    const double lat = std::clamp(geo.lat, -limit, limit);
    const double w = worldSize(zoom);
    // Longitude -180 maps to 0 and +180 maps to w. Longitudes beyond that fall outside 0..w.
    const double x = (geo.lon * kDegree + kPi) * w / (2.0 * kPi);
    // A clamped latitude at the limit has northing pi and maps to y = 0. The equator maps to w/2;
    // at zoom 1, (pi - 0) * 256 / (2 pi) = 128.
    const double y = (kPi - northing(lat * kDegree, projection)) * w / (2.0 * kPi);
    return {x, y};
}

GeoPoint worldToGeo(WorldPoint world, int zoom, Projection projection)
{
    const double w = worldSize(zoom);
    // Nothing is clamped here, so a y outside the world gives a latitude beyond the limit.
    const double lambda = world.x * 2.0 * kPi / w - kPi;
    const double y = kPi - world.y * 2.0 * kPi / w;
    return {latitudeFromNorthing(y, projection) / kDegree, lambda / kDegree};
}

} // namespace tilnova
