// NMEA 0183 logs: $--RMC gives date, time, position, speed, course and the
// fix status; $--GGA of the same second adds altitude, satellites and fix
// quality. Every sentence must carry a correct *hh checksum; lines that fail
// are counted as bad, and so is a GGA that comes before any RMC (it has no
// date). Other sentences (VTG, GSA, ...) are skipped.
#pragma once

#include "core/import_report.h"
#include "core/position_ranges.h"

#include <cstdio>

namespace kestrava {

void readNmea(std::FILE *f, const PositionRanges &ranges, const PositionSink &sink, ImportReport *report);

} // namespace kestrava
