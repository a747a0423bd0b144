// One recorded position of a vehicle, as stored and as computed on.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrava {

inline constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

struct Position {
    std::int64_t timeMs = 0; // unix time, UTC milliseconds
    double lon = 0; // degrees
    double lat = 0; // degrees
    double speed = kUnknown; // km/h
    double course = kUnknown; // degrees from north
    double altitude = kUnknown; // metres
    double power = kUnknown; // external power, volts
    std::int8_t valid = 1; // receiver reported a valid fix
    std::int8_t satellites = -1; // -1 unknown
    std::int8_t gsm = -1; // 0..31, -1 unknown
    std::int16_t inputs = -1; // bit k = digital input k+1; -1 unknown
};

inline bool known(double v)
{
    return !std::isnan(v);
}

} // namespace kestrava
