// GPX 1.0 and 1.1 track points (trk/trkseg/trkpt) with their time. Speed
// (m/s) and course are taken where present (also inside <extensions>) and
// derived from the neighbouring point of the segment otherwise. Read as a
// stream: memory does not grow with the file.
#pragma once

#include "core/import_report.h"
#include "core/position_ranges.h"

#include <cstdio>

namespace kestrava {

// The longest value of a read element (<time>, <ele>, <speed>, ...): a point
// with a longer one is a bad line. Elements the reader ignores (<desc>, ...)
// may be of any length.
inline constexpr std::size_t kMaxGpxValueBytes = 256;

void readGpx(std::FILE *f, const PositionRanges &ranges, const PositionSink &sink, ImportReport *report);

} // namespace kestrava
