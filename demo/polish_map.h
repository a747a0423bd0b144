#pragma once
// Writes the city in the Polish map format (as cGPSmapper-style converters
// produce it): Windows-1251 labels, CRLF line endings, per-level geometry.
#include "city.h"

#include <ostream>

namespace demo {

struct MapStats {
    int pois = 0;
    int polylines = 0;
    int polygons = 0;
};

MapStats writePolishMap(const City &city, std::ostream &out);

} // namespace demo
