// Expansion of a source's URL template for one tile.
//
// Placeholders (n = tiles per axis at the usual web zoom Z = zoom - 1):
//   {x} {y}     XYZ indices from the top-left
//   {z}         usual web zoom Z;  {zoom} the engine's zoom (Z + 1)
//   {ty}        TMS y, n - 1 - y (counted from the bottom)
//   {cx} {cy}   centred indices: x - n/2 and n/2 - 1 - y (y up from the equator)
//   {q4}        host number x mod 4 + 4 * (y mod 4), 0..15
//   {s:a,b,c}   one of the listed host parts, item (x + 2y) mod count
// A numeric placeholder may carry a zero-padded width: {x:08}, {z:02}.
#pragma once

#include "tile_id.h"

#include <optional>
#include <string>
#include <string_view>

namespace tilnova {

// nullopt when the template has an unknown or malformed placeholder.
std::optional<std::string> expandUrlTemplate(std::string_view pattern, const TileId &tile);

// True when the template is an http(s) URL whose placeholders all expand
// and name the tile: a column ({x} or {cx}), a row ({y}, {ty} or {cy}) and a
// zoom ({z} or {zoom}). A template without them would store one server
// tile under the name of every tile.
bool isValidUrlTemplate(std::string_view pattern);

} // namespace tilnova
