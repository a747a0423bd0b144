// Kartovex core: reading Polish-format maps, projecting them and finding
// what a view shows. Plain C++20, no UI types; the demo generator, the tests
// and the fuzzers link it as the static library `kartovex_core`.
//
//   auto result = kartovex::parseMpFile("map.mp");
//   if (result.status == kartovex::ParseStatus::Ok) {
//       const kartovex::MapData &map = *result.map;
//       kartovex::ViewProjection view(map.extent, kartovex::ViewType::Perspective);
//       double x, y;
//       view.toPixel(pixelsPerMetre, lon, lat, x, y);
//       kartovex::SpatialIndex index(map);
//       for (uint32_t id : index.query(box))
//           for (const auto &part : map.partsAt(map.objects[id], level)) ...
//   }
#pragma once

#include "kartovex/clip.h"
#include "kartovex/label_text.h"
#include "kartovex/map_data.h"
#include "kartovex/mp_parser.h"
#include "kartovex/projection.h"
#include "kartovex/spatial_index.h"
