// Event lists of one vehicle's cleaned record over a period.
#pragma once

#include "core/position.h"
#include "core/thresholds.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kestrava {

struct TripEntry {
    double startTime = 0; // unix seconds, UTC
    double endTime = 0;
    double startLat = 0;
    double startLon = 0;
    double endLat = 0;
    double endLon = 0;
    double maxSpeed = 0; // km/h within the entry (0 when unknown)
};

// The twelve lists in their fixed order: parks, blinds, power_off,
// over_speed, sensor_on num1..num8.
enum EventList { Parks, Blinds, PowerOff, OverSpeed, SensorFirst, EventListCount = SensorFirst + 8 };

using TripEvents = std::array<std::vector<TripEntry>, EventListCount>;

// The list named by a type and kind name, or nothing for an unknown pair.
std::optional<EventList> eventListByName(const QString &type, const QString &kind);

// track: cleaned, in time order.
//  parks      maximal run of standing intervals between records lasting at
//             least minParkingS: from a record slower than motionSpeedKmh to
//             the next record, or across a silence longer than gapS when the
//             vehicle did not move over it (trackers that sleep while parked).
//             So a park runs from its first slow record to the first moving one.
//  blinds     a silence between two records longer than gapS (from the record
//             before it to the one after), and a run of records without a valid
//             fix (flag off, or fewer than minSatellites when known) lasting at
//             least minNoFixS; sorted by start.
//  power_off  run of records whose known power is below powerMinVolts.
//  over_speed run of records faster than speedLimitKmh lasting at least
//             minOverSpeedS.
//  sensor_on  run of records with digital input k set.
// Every other run ends at the record that ends it, unless a silence
// longer than gapS comes first: then it ends at its own last record.
TripEvents detectEvents(const std::vector<Position> &track, const Thresholds &t);

} // namespace kestrava
