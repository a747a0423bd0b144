// The projections: conformal and true to scale at the map's centre, exact
// inverses in every view, and the 3D views' shape.
#include "kartovex/kartovex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kartovex;

namespace {

const GeoBox kSheet{36.498, 54.6666, 36.9982, 55.0}; // one topographic sheet

class ViewProjections : public testing::TestWithParam<ViewType> { };

TEST_P(ViewProjections, InverseUndoesForwardInAndAroundTheMap)
{
    const ViewProjection view(kSheet, GetParam());
    for (double lat = 53.5; lat <= 56.0; lat += 0.125) {
        for (double lon = 35.5; lon <= 38.0; lon += 0.125) {
            double u, v, lon2, lat2;
            view.toView(lon, lat, u, v);
            view.fromView(u, v, lon2, lat2);
            EXPECT_NEAR(lon2, lon, 1e-9) << lon << " " << lat;
            EXPECT_NEAR(lat2, lat, 1e-9) << lon << " " << lat;
        }
    }
}

TEST_P(ViewProjections, MapCentreIsTheOrigin)
{
    const ViewProjection view(kSheet, GetParam());
    double u, v;
    view.toView((kSheet.minLon + kSheet.maxLon) / 2, (kSheet.minLat + kSheet.maxLat) / 2, u, v);
    EXPECT_NEAR(u, 0.0, 1e-6);
    EXPECT_NEAR(v, 0.0, 1e-6);
}

TEST_P(ViewProjections, SouthWestIsBottomLeftAndNorthEastTopRight)
{
    // The program's drag limits read these two corners as the map's edges.
    const ViewProjection view(kSheet, GetParam());
    double swU, swV, neU, neV, seU, seV;
    view.toView(kSheet.minLon, kSheet.minLat, swU, swV);
    view.toView(kSheet.maxLon, kSheet.maxLat, neU, neV);
    view.toView(kSheet.maxLon, kSheet.minLat, seU, seV);
    EXPECT_LT(swU, neU);
    EXPECT_GT(swV, neV);
    EXPECT_NEAR(seV, swV, 1e-6); // the south edge stays level
}

INSTANTIATE_TEST_SUITE_P(Views, ViewProjections,
                         testing::Values(ViewType::Plain, ViewType::Isometric, ViewType::Perspective));

TEST(Mercator, TrueToScaleAtTheMapCentre)
{
    const MercatorProjection m(36.75, 54.83);
    double e1, n1, e2, n2;
    m.forward(36.75, 54.83, e1, n1);
    m.forward(36.75, 54.84, e2, n2);
    // One hundredth of a degree of latitude at 54.8° is about 1113.5 m on WGS84.
    EXPECT_NEAR(n2 - n1, 1113.5, 1.0);
    // Conformal: east and north scales agree at the centre.
    double ea, na, eb, nb;
    m.forward(36.7501, 54.83, ea, na);
    m.forward(36.75, 54.8301, eb, nb);
    const double eastPerRad = ea / (0.0001 * std::numbers::pi / 180) / std::cos(54.83 * std::numbers::pi / 180);
    const double northPerRad = nb / (0.0001 * std::numbers::pi / 180);
    EXPECT_NEAR(eastPerRad / northPerRad, 1.0, 0.01); // ellipsoid radii differ by under 1 %
}

TEST(Perspective, FarSideIsNarrowerAndTheNearEdgeKeepsItsWidth)
{
    const ViewProjection plain(kSheet, ViewType::Plain);
    const ViewProjection persp(kSheet, ViewType::Perspective);
    double swU, swV, seU, seV, nwU, nwV, neU, neV, pSwU, pSwV, pSeU, pSeV;
    persp.toView(kSheet.minLon, kSheet.minLat, swU, swV);
    persp.toView(kSheet.maxLon, kSheet.minLat, seU, seV);
    persp.toView(kSheet.minLon, kSheet.maxLat, nwU, nwV);
    persp.toView(kSheet.maxLon, kSheet.maxLat, neU, neV);
    plain.toView(kSheet.minLon, kSheet.minLat, pSwU, pSwV);
    plain.toView(kSheet.maxLon, kSheet.minLat, pSeU, pSeV);
    EXPECT_LT(neU - nwU, 0.8 * (seU - swU));
    EXPECT_LE(seU - swU, (pSeU - pSwU) * 1.0001);
    EXPECT_GT(seU - swU, (pSeU - pSwU) * 0.95);
    // Points far north stay below the horizon and keep their order.
    double u1, v1, u2, v2;
    persp.toView(36.75, 60.0, u1, v1);
    persp.toView(36.75, 70.0, u2, v2);
    EXPECT_LT(v2, v1);
    EXPECT_TRUE(std::isfinite(v2));
}

TEST(Clip, PolygonAndPolylineStayInsideTheRectangle)
{
    const ClipRect r{0, 0, 100, 100};
    const std::vector<PointF> ring{{-50, 50}, {50, -1e9}, {150, 50}, {50, 1e9}};
    std::vector<PointF> out, scratch;
    clipPolygon(ring, r, out, scratch);
    ASSERT_GE(out.size(), 3u);
    for (const PointF &p : out) {
        EXPECT_GE(p.x, -1e-9);
        EXPECT_LE(p.x, 100 + 1e-9);
        EXPECT_GE(p.y, -1e-9);
        EXPECT_LE(p.y, 100 + 1e-9);
    }
    std::vector<PointF> points;
    std::vector<std::uint32_t> runs;
    const std::vector<PointF> line{{-10, 10}, {10, 10}, {50, -50}, {90, 10}, {110, 10}};
    clipPolyline(line, r, points, runs);
    ASSERT_EQ(runs.size(), 2u); // the dip above the top splits it in two
    EXPECT_NEAR(points.front().x, 0.0, 1e-9);
    EXPECT_NEAR(points.back().x, 100.0, 1e-9);
}

} // namespace
