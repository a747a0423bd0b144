// The ranges a position read from a log must lie in: a time no GPS receiver
// of a fleet can have recorded, a speed no road vehicle reaches or a course
// off the compass is a fault in the file, never stored.
#pragma once

#include "core/position.h"

#include <QString>

#include <cstdint>

namespace kestrava {

struct PositionRanges {
    static constexpr std::int64_t kEarliestMs = 631152000000LL; // 1990-01-01T00:00:00Z
    static constexpr double kMaxSpeedKmh = 1000;

    std::int64_t latestMs = 0; // now + the future_tolerance_s setting

    // Empty when the time, speed and course of p are in range (unknown values
    // always are); else why the line is bad.
    QString problem(const Position &p) const;
};

} // namespace kestrava
