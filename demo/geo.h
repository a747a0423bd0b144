#pragma once
// Plane geometry in local metres (x east, y north) and the mapping to degrees.
#include <cmath>
#include <vector>

namespace demo {

struct Vec2 {
    double x = 0;
    double y = 0;
};

inline Vec2 operator+(Vec2 a, Vec2 b)
{
    return {a.x + b.x, a.y + b.y};
}
inline Vec2 operator-(Vec2 a, Vec2 b)
{
    return {a.x - b.x, a.y - b.y};
}
inline Vec2 operator*(Vec2 a, double k)
{
    return {a.x * k, a.y * k};
}
inline double dot(Vec2 a, Vec2 b)
{
    return a.x * b.x + a.y * b.y;
}
inline double cross(Vec2 a, Vec2 b)
{
    return a.x * b.y - a.y * b.x;
}
inline double length(Vec2 a)
{
    return std::hypot(a.x, a.y);
}
inline double distance(Vec2 a, Vec2 b)
{
    return length(a - b);
}
inline Vec2 lerp(Vec2 a, Vec2 b, double t)
{
    return a + (b - a) * t;
}

constexpr double kPi = 3.14159265358979323846;

// Compass bearing of a direction, degrees clockwise from north in [0, 360).
double bearingDeg(Vec2 from, Vec2 to);

// Whether segments ab and cd cross (proper or touching).
bool segmentsIntersect(Vec2 a, Vec2 b, Vec2 c, Vec2 d);

// Distance from p to segment ab.
double pointSegmentDistance(Vec2 p, Vec2 a, Vec2 b);

// Douglas-Peucker simplification; keeps the end points.
std::vector<Vec2> simplify(const std::vector<Vec2> &pts, double tolerance);

// Equirectangular mapping around a south-west corner; accurate to well
// under a metre over a city.
class LocalFrame {
public:
    LocalFrame(double lat0, double lon0);
    double lat(Vec2 p) const { return m_lat0 + p.y / kMetresPerDegree; }
    double lon(Vec2 p) const { return m_lon0 + p.x / m_metresPerDegreeLon; }

private:
    static constexpr double kMetresPerDegree = 111320.0;
    double m_lat0;
    double m_lon0;
    double m_metresPerDegreeLon;
};

} // namespace demo
