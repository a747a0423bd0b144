// One trip computation: read a vehicle's positions for a period from the
// store, clean them, build the track block and the event lists. Runs on a
// worker thread with its own read-only database connection.
#pragma once

#include "core/sealed_block.h"
#include "core/thresholds.h"
#include "core/trip_events.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kestrava {

class Store;

struct TripRequest {
    QString databasePath;
    int device = 0;
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    Thresholds thresholds;
    std::int64_t nowMs = 0; // for dropping fixes from the future
};

struct TripResult {
    QString error; // non-empty: the computation failed
    int tripsNum = 0; // 1 when the period holds at least one position
    std::size_t points = 0;
    std::shared_ptr<const SealedBlock> track; // points * 5 doubles
    TripEvents events;
};

TripResult computeTrip(const TripRequest &request);
// The same through a read-only store the caller opened on request.databasePath.
TripResult computeTrip(const TripRequest &request, Store &store);

// For callers that already hold the positions (benchmarks): everything after the read.
TripResult computeTripFrom(std::vector<Position> &positions, const Thresholds &t, std::int64_t nowMs);

} // namespace kestrava
