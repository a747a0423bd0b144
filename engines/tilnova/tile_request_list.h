// Appending records to the program's TileRequestList (malloc-based, freed by
// the program with tileRequestListClear).
#pragma once

#include "engines/engine_abi.h"

namespace tilnova {

struct TileBlock;

// False when memory ran out; the list is then left as it was.
bool appendTileRequest(TileRequestList *list, const TileBlock &block, bool done);

} // namespace tilnova
