// Geographic ↔ pixel conversions of one map in its three views.
//
// Ground projection: ellipsoidal Mercator on WGS84 (conformal), true to scale
// on the parallel through the map's centre and with its origin (0, 0) at the
// map's centre (c = middle of the extent). Easting E and northing N are in
// metres. Being true to scale at the map's latitude keeps the program's
// fitting rule (pixels per metre from the extent in degrees) close to exact.
//
// View transforms turn (E, N) into view metres (u, v), v growing downwards;
// a pixel is (u, v) × pixels per metre, and the program adds its offset.
// They depend on the map alone (never on the scale or the offset), so
// dragging, zooming at a point and fitting, which the program does on these
// pixels, behave in every view exactly as in the plain one: the picture only
// moves and scales. R is half the larger side of the map in metres.
//
//   0 plain:       u = E,                      v = -N
//   1 isometric:   a parallel (oblique) view of the map lying on a table,
//                  north receding up and to the right at 60 degrees,
//                  shortened to 0.7:
//                  u = E + 0.35 N,             v = -0.6062 N
//                  East stays horizontal, so the map's south-west corner is
//                  the picture's bottom-left and the north-east corner its
//                  top-right, as the program's drag limits expect.
//   2 perspective: a camera tilted 40 degrees from straight down, looking
//                  north, at distance D = 1.8 R from the map's centre:
//                  w = 1 + N sin40 / D,   k = 1 - R sin40 / D,
//                  u = k E / w,                v = -k N cos40 / w
//                  k makes the near (south) edge of the map keep its plain
//                  width, so a map fitted in the plain view still fits.
//                  South of the point where w falls to 0.25 (about 2 R south
//                  of the centre, far outside the map) v continues linearly
//                  and u keeps the scale k / 0.25, so tracks that leave the
//                  map never reach the camera's plane; north of the map
//                  everything converges to the horizon v = -k D cos40 / sin40,
//                  and an inverse above it returns the point 1000 R north.
//   other values:  plain.
#pragma once

#include "kartovex/map_data.h"

namespace kartovex {

enum class ViewType : int { Plain = 0, Isometric = 1, Perspective = 2 };

ViewType viewTypeFromCode(int code); // anything unknown is Plain

class MercatorProjection {
public:
    MercatorProjection()
        : MercatorProjection(0.0, 0.0)
    {
    }
    // Origin and true-scale parallel at (lon0, lat0).
    MercatorProjection(double lon0, double lat0);

    void forward(double lon, double lat, double &east, double &north) const;
    void inverse(double east, double north, double &lon, double &lat) const;

private:
    double isometricLatitude(double latRad) const;

    double m_lon0;
    double m_scale; // a k0: metres per radian of longitude
    double m_north0;
};

class ViewProjection {
public:
    ViewProjection() = default;
    // For a map with this extent (degrees); an invalid extent is treated as a
    // 100 m square at (0, 0).
    ViewProjection(const GeoBox &extent, ViewType view);

    ViewType view() const { return m_view; }
    const MercatorProjection &ground() const { return m_ground; }
    double radiusMetres() const { return m_radius; }

    // Geographic degrees → view metres and back (exact inverses).
    void toView(double lon, double lat, double &u, double &v) const;
    void fromView(double u, double v, double &lon, double &lat) const;

    // Ground metres ↔ view metres.
    void groundToView(double east, double north, double &u, double &v) const;
    void viewToGround(double u, double v, double &east, double &north) const;

    // How much the view enlarges ground lengths across the line of sight at
    // a ground point: 1 in the plain and isometric views, smaller towards the
    // horizon in the perspective view. Symbols and labels follow it.
    double depthScale(double east, double north) const;

    // Pixel of (lon, lat) before the program's offset.
    void toPixel(double pixelsPerMetre, double lon, double lat, double &x, double &y) const
    {
        toView(lon, lat, x, y);
        x *= pixelsPerMetre;
        y *= pixelsPerMetre;
    }

private:
    ViewType m_view = ViewType::Plain;
    MercatorProjection m_ground;
    double m_radius = 50.0;
    // Perspective constants.
    double m_sinOverD = 0.0; // sin(tilt) / D
    double m_cos = 1.0;
    double m_k = 1.0;
    double m_northClip = 0.0; // N where w reaches kMinW
    double m_vClip = 0.0; // v at that point
};

} // namespace kartovex
