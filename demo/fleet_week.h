#pragma once
// A week in the life of each demo vehicle: its working days by role and the
// planned incidents (power cuts, data gaps, a whole idle day).
#include "city.h"
#include "fleet.h"
#include "road_graph.h"

#include <cstdint>
#include <string>

namespace demo {

struct VehicleWeek {
    std::string csv; // telemetry file contents with header
    std::size_t records = 0;
};

VehicleWeek simulateWeek(const City &city, const RoadGraph &graph, const VehicleSpec &vehicle, int index,
                         std::uint64_t seed);

} // namespace demo
