// The projections against PROJ itself (Debian proj-bin), when installed.
#include "tile_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tilnova;

namespace {

// Half the equator in metres; the pixel mappings below turn the world's metre range of
// -kHalf..kHalf into 0..w.
constexpr double kHalf = M_PI * 6378137.0; // half the world in metres
constexpr int kZoom = 11;

// True when the shell's command -v finds cs2cs; its output is discarded, so only the exit status
// counts.
bool haveCs2cs()
{
    return std::system("command -v cs2cs >/dev/null 2>&1") == 0;
}

// Runs cs2cs over the pairs and returns its output pairs.
std::vector<std::pair<double, double>> cs2cs(const std::string &args, const std::vector<std::pair<double, double>> &in)
{
    // mkstemp replaces the six X's in place and creates the file, so the name must be a writable
    // array.
    char name[] = "/tmp/tilnova-proj-XXXXXX";
    const int fd = mkstemp(name);
    std::ostringstream text;
    // Seventeen significant digits let each double reach cs2cs without being rounded.
    text.precision(17);
    for (auto [a, b] : in)
        text << a << ' ' << b << '\n';
    const std::string s = text.str();
    // When the file cannot be made or fully written the result is empty, and the callers' size
    // assertions then fail the test.
    if (fd < 0 || write(fd, s.data(), s.size()) != ssize_t(s.size()))
        return {};
    close(fd);
    std::vector<std::pair<double, double>> out;
    // cs2cs reads the file through the shell and prints three numbers per line with nine decimals;
    // the third is read and dropped.
    FILE *pipe = popen(("cs2cs -f %.9f " + args + " < " + name).c_str(), "r");
    double a = 0, b = 0, c = 0;
    // Reading stops at the first line that does not give three numbers, so the output can be
    // shorter than the input.
    while (pipe && std::fscanf(pipe, "%lf %lf %lf", &a, &b, &c) == 3)
        out.emplace_back(a, b);
    if (pipe)
        pclose(pipe);
    std::remove(name);
    return out;
}

std::vector<std::pair<double, double>> samplePoints()
{
    std::vector<std::pair<double, double>> points; // lon, lat
    // Latitudes -85 to 85 in steps of 8.5 give 21 rows and longitudes -179.5 to 177.5 in steps of
    // 29.75 give 13 columns, 273 points; both steps are exact in binary, so the ends are reached
    // exactly.
    for (double lat = -85.0; lat <= 85.0; lat += 8.5)
        for (double lon = -179.5; lon <= 180.0; lon += 29.75)
            points.emplace_back(lon, lat);
    return points;
}

// Each parameter pairs a Projection with the PROJ definition it is expected to reproduce.
class AgainstProj : public ::testing::TestWithParam<std::pair<Projection, const char *>> { };

TEST_P(AgainstProj, ForwardAndInverseAgree)
{
    if (!haveCs2cs())
        GTEST_SKIP() << "cs2cs (Debian proj-bin) is not installed";
    const auto [projection, target] = GetParam();
    const std::string forward = std::string("+proj=longlat +datum=WGS84 +to ") + target;
    const auto points = samplePoints();
    const auto metres = cs2cs(forward, points);
    ASSERT_EQ(metres.size(), points.size());
    // World width in pixels, 256 * 2^(zoom - 1): 262144 at zoom 11, the same scale the pole test
    // checks at zooms 3 and 20.
    const double w = std::ldexp(256.0, kZoom - 1);
    std::vector<std::pair<double, double>> pixels;
    for (size_t i = 0; i < points.size(); ++i) {
        const auto p = geoToWorld({points[i].second, points[i].first}, kZoom, projection);
        // Metres map onto 0..w with y flipped so that north is 0; an x of 0 m gives 131072.
        EXPECT_NEAR(p.x, (metres[i].first + kHalf) * w / (2 * kHalf), 1e-6) << i;
        EXPECT_NEAR(p.y, (kHalf - metres[i].second) * w / (2 * kHalf), 1e-6) << i;
        // Scaling by 0.93 and adding 1000 keeps every point inside the world: the largest x,
        // 262144 * 0.93 + 1000, is about 244794.
        pixels.push_back({p.x * 0.93 + 1000, p.y * 0.93 + 1000}); // points off the sample grid
    }
    std::vector<std::pair<double, double>> pixelMetres;
    for (auto [x, y] : pixels)
        pixelMetres.emplace_back(x * 2 * kHalf / w - kHalf, kHalf - y * 2 * kHalf / w);
    const auto geo = cs2cs(std::string(target) + " +to +proj=longlat +datum=WGS84", pixelMetres);
    ASSERT_EQ(geo.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const auto g = worldToGeo({pixels[i].first, pixels[i].second}, kZoom, projection);
        // cs2cs prints degrees with 9 decimals when -f is given.
        EXPECT_NEAR(g.lon, geo[i].first, 2e-9) << i;
        EXPECT_NEAR(g.lat, geo[i].second, 2e-9) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Projections, AgainstProj,
                         ::testing::Values(std::make_pair(Projection::SphericalMercator, "+proj=webmerc +datum=WGS84"),
                                           std::make_pair(Projection::EllipsoidalMercator, "+proj=merc +ellps=WGS84")));

TEST(Projection, ReferenceVectorsAtZoom11)
{
    // Both projections share x and differ only in y; ye is the ellipsoidal y.
    struct V {
        double lon, lat, x, y, ye;
    };
    for (const V &v : {V{37.6173, 55.7558, 158464.081920, 81946.888056, 82178.123238},
                       V{-73.9857, 40.7484, 77197.257387, 98526.901339, 98709.384639},
                       V{151.2093, -33.8688, 241179.252053, 157310.583166, 157154.823398}}) {
        const auto s = geoToWorld({v.lat, v.lon}, 11, Projection::SphericalMercator);
        const auto e = geoToWorld({v.lat, v.lon}, 11, Projection::EllipsoidalMercator);
        EXPECT_NEAR(s.x, v.x, 1e-6);
        EXPECT_NEAR(s.y, v.y, 1e-6);
        EXPECT_NEAR(e.x, v.x, 1e-6);
        EXPECT_NEAR(e.y, v.ye, 1e-6);
    }
}

TEST(Projection, PolesClampToTheWorldEdgeAndZoomScales)
{
    for (Projection p : {Projection::SphericalMercator, Projection::EllipsoidalMercator}) {
        // The poles clamp to the top and bottom edges; 1024 is the world height at zoom 3.
        EXPECT_NEAR(geoToWorld({90, 0}, 3, p).y, 0.0, 1e-6);
        EXPECT_NEAR(geoToWorld({-90, 0}, 3, p).y, 1024.0, 1e-6);
        EXPECT_NEAR(worldToGeo({0, 0}, 3, p).lat, latitudeLimit(p), 1e-9);
        EXPECT_NEAR(geoToWorld({0, -180}, 1, p).x, 0.0, 1e-9);
        EXPECT_NEAR(geoToWorld({0, 180}, 20, p).x, 134217728.0, 1e-6);
        const auto a = geoToWorld({55.75, 37.61}, 7, p);
        const auto b = geoToWorld({55.75, 37.61}, 8, p);
        // One zoom step doubles every world coordinate.
        EXPECT_NEAR(b.x, 2 * a.x, 1e-6);
        EXPECT_NEAR(b.y, 2 * a.y, 1e-6);
    }
    EXPECT_NEAR(latitudeLimit(Projection::SphericalMercator), 85.0511287798, 1e-9);
    EXPECT_NEAR(latitudeLimit(Projection::EllipsoidalMercator), 85.0840590501, 1e-9);
}

} // namespace
