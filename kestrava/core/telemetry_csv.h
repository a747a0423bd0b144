// The telemetry CSV: header
//   time,lon,lat,speed,course,altitude,valid,satellites,gsm,power,inputs
// time ISO 8601 UTC, lon/lat degrees, speed km/h, course degrees, altitude
// metres, valid 0/1, satellites integer, gsm 0..31, power volts, inputs eight
// characters of 0/1 with input 1 first. Columns may come in any order; time,
// lon and lat are required, an empty optional field means unknown.
#pragma once

#include "core/import_report.h"
#include "core/position_ranges.h"

#include <cstdio>

namespace kestrava {

void readTelemetryCsv(std::FILE *f, const PositionRanges &ranges, const PositionSink &sink, ImportReport *report);

inline constexpr const char *kTelemetryCsvHeader =
    "time,lon,lat,speed,course,altitude,valid,satellites,gsm,power,inputs";

} // namespace kestrava
