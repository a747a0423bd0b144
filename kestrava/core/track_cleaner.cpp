#include "core/track_cleaner.h"

#include "core/position_ranges.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrava {

namespace {

constexpr double kEarthRadiusM = 6371008.8;
constexpr double kDeg = std::numbers::pi / 180.0;

bool badCoordinates(const Position &p)
{
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::fabs(p.lat) > 90 || std::fabs(p.lon) > 180)
        return true;
    return std::fabs(p.lat) < 1e-9 && std::fabs(p.lon) < 1e-9;
}

// Cheap upper bound of the implied speed (no trigonometry): the great-circle
// distance never exceeds R * (|dlat| + |dlon|) in radians.
double impliedKmhBound(const Position &a, const Position &b)
{
    const double dt = static_cast<double>(b.timeMs - a.timeMs) / 1000.0;
    const double d = kEarthRadiusM * (std::fabs(b.lat - a.lat) + std::fabs(b.lon - a.lon)) * kDeg;
    return dt > 0 ? d / dt * 3.6 : INFINITY;
}

double impliedKmh(const Position &a, const Position &b)
{
    const double dt = static_cast<double>(b.timeMs - a.timeMs) / 1000.0;
    const double d = distanceMetres(a.lon, a.lat, b.lon, b.lat);
    return dt > 0 ? d / dt * 3.6 : INFINITY;
}

} // namespace

double distanceMetres(double lon1, double lat1, double lon2, double lat2)
{
    const double dLat = (lat2 - lat1) * kDeg;
    const double dLon = (lon2 - lon1) * kDeg;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
        std::cos(lat1 * kDeg) * std::cos(lat2 * kDeg) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarthRadiusM * std::asin(std::min(1.0, std::sqrt(a)));
}

double bearingDegrees(double lon1, double lat1, double lon2, double lat2)
{
    const double y = std::sin((lon2 - lon1) * kDeg) * std::cos(lat2 * kDeg);
    const double x = std::cos(lat1 * kDeg) * std::sin(lat2 * kDeg) -
        std::sin(lat1 * kDeg) * std::cos(lat2 * kDeg) * std::cos((lon2 - lon1) * kDeg);
    const double b = std::atan2(y, x) / kDeg;
    return b < 0 ? b + 360.0 : b;
}

double shortLegCourseDegrees(double lon1, double lat1, double lon2, double lat2)
{
    double dLon = lon2 - lon1;
    if (dLon > 180)
        dLon -= 360;
    else if (dLon < -180)
        dLon += 360;
    const double x = dLon * std::cos((lat1 + lat2) * 0.5 * kDeg); // east
    const double y = lat2 - lat1; // north
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    if (ax == 0 && ay == 0)
        return 0;
    // atan(t) for t in [0, 1].
    const double t = std::min(ax, ay) / std::max(ax, ay);
    const double t2 = t * t;
    double a = ((-0.0464964749 * t2 + 0.15931422) * t2 - 0.327622764) * t2 * t + t; // error < 1e-5 rad
    if (ay > ax)
        a = std::numbers::pi / 2 - a;
    // a: angle from the east axis towards north in the first quadrant; course counts from north, clockwise.
    double course = 90.0 - a / kDeg;
    if (x >= 0 && y < 0)
        course = 90.0 + a / kDeg;
    else if (x < 0 && y < 0)
        course = 270.0 - a / kDeg;
    else if (x < 0 && y >= 0)
        course = 270.0 + a / kDeg;
    return course >= 360.0 ? course - 360.0 : course;
}

std::size_t cleanTrack(std::vector<Position> &track, const Thresholds &t, std::int64_t nowMs)
{
    const std::size_t before = track.size();
    const std::int64_t latest = nowMs + static_cast<std::int64_t>(t.futureToleranceS * 1000.0);

    // Pass 1: impossible coordinates, repeated times, times before 1990 or in the future.
    std::size_t w = 0;
    for (std::size_t r = 0; r < track.size(); ++r) {
        const Position &p = track[r];
        if (badCoordinates(p) || p.timeMs > latest || p.timeMs < PositionRanges::kEarliestMs)
            continue;
        if (w > 0 && p.timeMs <= track[w - 1].timeMs)
            continue;
        track[w++] = p;
    }
    track.resize(w);

    // Pass 2: isolated jumps. A fix is an outlier when reaching it and leaving
    // it both need an impossible speed while skipping it does not.
    if (track.size() >= 3) {
        w = 1;
        for (std::size_t r = 1; r + 1 < track.size(); ++r) {
            const Position &prev = track[w - 1];
            const Position &cur = track[r];
            const Position &next = track[r + 1];
            if (impliedKmhBound(prev, cur) > t.maxJumpKmh && impliedKmh(prev, cur) > t.maxJumpKmh &&
                impliedKmh(cur, next) > t.maxJumpKmh && impliedKmh(prev, next) <= t.maxJumpKmh)
                continue;
            track[w++] = cur;
        }
        track[w++] = track.back();
        track.resize(w);
    }
    return before - track.size();
}

} // namespace kestrava
