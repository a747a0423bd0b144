// What the server remembers for one client connection: its selections and
// its last computation. Touched only on the main thread.
#pragma once

#include "core/trip_computation.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrava {

struct ClientState {
    int groupIndex = 1;
    int carIndex = 1;
    int tripIndex = 1;
    int entryIndex = 1;
    QString typeName = QStringLiteral("parks");
    QString kindName;

    std::uint64_t job = 0; // id of the computation whose result is awaited or held
    // The same id, seen by the worker pool: a queued computation that a newer
    // StartComputing of the client replaced is skipped, not run.
    std::shared_ptr<std::atomic<std::uint64_t>> latestJob = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool busy = false;
    QString errorName; // set when the last StartComputing failed
    QString errorMessage;
    std::shared_ptr<const TripResult> result;
    std::uint64_t resultAge = 0; // order in which results were finished: the oldest is released first
};

} // namespace kestrava
