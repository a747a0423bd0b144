/*
 * Maps geographic coordinates to view coordinates in two stages. An ellipsoidal Mercator centred
 * on a chosen longitude and latitude turns degrees into metres east and north, and ViewProjection
 * turns those metres into a plain, sheared isometric or tilted perspective view. ViewProjection
 * centres its Mercator on the map extent and sizes the perspective camera from the extent's larger
 * half-side; fromView runs both stages of toView in reverse. South of a clip northing the
 * perspective continues as a straight line with the curve's slope, so every northing maps and the
 * inverse stays defined.
 */
#include "kartovex/projection.h"

#include <algorithm>
#include <cmath>

namespace kartovex {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kA = 6378137.0; // WGS84 semi-major axis
constexpr double kF = 1.0 / 298.257223563; // WGS84 flattening
const double kE = std::sqrt(kF * (2.0 - kF)); // eccentricity
// Latitudes are clamped here because the isometric latitude grows without bound toward ±90°.
constexpr double kMaxLat = 89.5; // Mercator's poles are at infinity

constexpr double kIsoShear = 0.35; // 0.7 cos 60°
constexpr double kIsoHeight = 0.606217782649107; // 0.7 sin 60°

constexpr double kTiltDeg = 40.0;
constexpr double kDistanceInRadii = 1.8;
constexpr double kMinW = 0.25;
constexpr double kFarNorthInRadii = 1000.0;
} // namespace

// Any code other than 1 or 2 gives Plain.
ViewType viewTypeFromCode(int code)
{
    switch (code) {
    case 1:
        return ViewType::Isometric;
    case 2:
        return ViewType::Perspective;
    default:
        return ViewType::Plain;
    }
}

MercatorProjection::MercatorProjection(double lon0, double lat0)
    : m_lon0(lon0)
{
    const double phi0 = std::clamp(lat0, -kMaxLat, kMaxLat) * kDeg;
    const double s = std::sin(phi0);
    // This is the radius of the parallel at lat0, so scale is true along that parallel. Example:
    // lat0 = 0 gives m_scale = kA and m_north0 = 0.
    m_scale = kA * std::cos(phi0) / std::sqrt(1.0 - kE * kE * s * s);
    m_north0 = 0.0;
    // The offset makes lat0 project to north 0.
    m_north0 = m_scale * isometricLatitude(phi0);
}

double MercatorProjection::isometricLatitude(double phi) const
{
    const double es = kE * std::sin(phi);
    return std::log(std::tan(kPi / 4.0 + phi / 2.0) * std::pow((1.0 - es) / (1.0 + es), kE / 2.0));
}

void MercatorProjection::forward(double lon, double lat, double &east, double &north) const
{
    // East is linear in longitude, with no wrapping across ±180°.
    east = m_scale * (lon - m_lon0) * kDeg;
    north = m_scale * isometricLatitude(std::clamp(lat, -kMaxLat, kMaxLat) * kDeg) - m_north0;
}

void MercatorProjection::inverse(double east, double north, double &lon, double &lat) const
{
    lon = m_lon0 + east / m_scale / kDeg;
    // The iteration starts from the spherical value and refines φ until a step changes it by less
    // than 1e-15 rad, at most 15 times.
    const double t = std::exp(-(north + m_north0) / m_scale);
    double phi = kPi / 2.0 - 2.0 * std::atan(t);
    for (int i = 0; i < 15; ++i) {
        const double es = kE * std::sin(phi);
        const double next = kPi / 2.0 - 2.0 * std::atan(t * std::pow((1.0 - es) / (1.0 + es), kE / 2.0));
        const bool done = std::fabs(next - phi) < 1e-15;
        phi = next;
        if (done)
            break;
    }
    lat = phi / kDeg;
}

ViewProjection::ViewProjection(const GeoBox &extent, ViewType view)
    : m_view(view)
{
    if (extent.valid()) {
        const double lon0 = (extent.minLon + extent.maxLon) * 0.5;
        const double lat0 = (extent.minLat + extent.maxLat) * 0.5;
        m_ground = MercatorProjection(lon0, lat0);
        double e1, n1, e2, n2;
        m_ground.forward(extent.minLon, extent.minLat, e1, n1);
        m_ground.forward(extent.maxLon, extent.maxLat, e2, n2);
        // Half the larger side in metres, and at least 50, so a one-point map still gives a
        // nonzero camera distance.
        m_radius = std::max({(e2 - e1) * 0.5, (n2 - n1) * 0.5, 50.0});
    }
    const double tilt = kTiltDeg * kDeg;
    const double distance = kDistanceInRadii * m_radius;
    m_sinOverD = std::sin(tilt) / distance;
    m_cos = std::cos(tilt);
    // w = 1 + n·m_sinOverD is the perspective divisor. At n = -radius, w equals m_k, so the
    // southern edge has scale 1. With a 40° tilt and 1.8 radii, m_k ≈ 1 - 0.643/1.8 ≈ 0.643.
    m_k = 1.0 - m_radius * m_sinOverD;
    // At this northing w falls to kMinW, about 2.1 radii south. m_vClip is v there, so the two
    // branches in groundToView meet.
    m_northClip = (kMinW - 1.0) / m_sinOverD;
    m_vClip = -m_k * m_northClip * m_cos / kMinW;
}

void ViewProjection::groundToView(double e, double n, double &u, double &v) const
{
    switch (m_view) {
    case ViewType::Plain:
        u = e;
        v = -n;
        return;
    case ViewType::Isometric:
        u = e + kIsoShear * n;
        v = -kIsoHeight * n;
        return;
    case ViewType::Perspective:
        if (n >= m_northClip) {
            const double w = 1.0 + n * m_sinOverD;
            u = m_k * e / w;
            v = -m_k * n * m_cos / w;
        } else {
            u = m_k * e / kMinW;
            // The slope here equals the curve's slope at w = kMinW, so v stays continuous and
            // smooth across the clip.
            v = m_vClip - (n - m_northClip) * m_k * m_cos / (kMinW * kMinW);
        }
        return;
    }
}

void ViewProjection::viewToGround(double u, double v, double &e, double &n) const
{
    switch (m_view) {
    case ViewType::Plain:
        e = u;
        n = -v;
        return;
    case ViewType::Isometric:
        n = -v / kIsoHeight;
        e = u - kIsoShear * n;
        return;
    case ViewType::Perspective:
        // v falls as n rises, so v ≤ m_vClip is exactly the n ≥ m_northClip branch. It is solved
        // from v = -k·n·cos/(1 + n·sinOverD).
        if (v <= m_vClip) {
            const double denominator = m_k * m_cos + v * m_sinOverD;
            const double farNorth = kFarNorthInRadii * m_radius;
            if (denominator <= 0.0) {
                n = farNorth; // at or above the horizon
            } else {
                n = std::min(-v / denominator, farNorth);
            }
            const double w = 1.0 + n * m_sinOverD;
            e = u * w / m_k;
        } else {
            n = m_northClip - (v - m_vClip) * kMinW * kMinW / (m_k * m_cos);
            e = u * kMinW / m_k;
        }
        return;
    }
}

double ViewProjection::depthScale(double, double n) const
{
    if (m_view != ViewType::Perspective)
        return 1.0;
    // Past the clip the scale stays at its value for w = kMinW.
    const double w = n >= m_northClip ? 1.0 + n * m_sinOverD : kMinW;
    return m_k / w;
}

void ViewProjection::toView(double lon, double lat, double &u, double &v) const
{
    double e, n;
    m_ground.forward(lon, lat, e, n);
    groundToView(e, n, u, v);
}

void ViewProjection::fromView(double u, double v, double &lon, double &lat) const
{
    double e, n;
    viewToGround(u, v, e, n);
    m_ground.inverse(e, n, lon, lat);
}

} // namespace kartovex
