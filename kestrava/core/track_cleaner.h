// Cleaning of a vehicle's record before any detection runs on it.
#pragma once

#include "core/position.h"
#include "core/thresholds.h"

#include <cstdint>
#include <vector>

namespace kestrava {

// Input in time order. Drops, in place: fixes at 0,0 and outside the globe,
// repeated times (the first is kept), times later than nowMs plus the
// tolerance, and isolated fixes whose arrival and departure both imply a
// speed above maxJumpKmh while their neighbours agree with each other.
// Returns how many were dropped.
std::size_t cleanTrack(std::vector<Position> &track, const Thresholds &t, std::int64_t nowMs);

// Great-circle distance in metres.
double distanceMetres(double lon1, double lat1, double lon2, double lat2);
// Initial bearing from point 1 to point 2, degrees 0..360.
double bearingDegrees(double lon1, double lat1, double lon2, double lat2);
// The same for the short legs between consecutive fixes (flat-earth
// approximation, polynomial arctangent, error well under 0.1 degree): cheap
// enough to derive the course of every point of a large log.
double shortLegCourseDegrees(double lon1, double lat1, double lon2, double lat2);

} // namespace kestrava
