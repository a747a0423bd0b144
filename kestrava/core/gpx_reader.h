// GPX 1.0 and 1.1 track points (trk/trkseg/trkpt) with their time. Speed
// (m/s) and course are taken where present (also inside <extensions>) and
// derived from the neighbouring point of the segment otherwise. Read as a
// stream: memory does not grow with the file.
#pragma once

#include "import_report.h"

#include <cstdio>

namespace kestrava {

void readGpx(std::FILE* f, const PositionSink& sink, ImportReport* report);

} // namespace kestrava
