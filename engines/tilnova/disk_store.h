// One file per tile: <source folder>/<Z>/<x>/<y>.<ext>, with Z the usual web
// zoom (the engine's zoom minus one), the common layout of tile trees, so a
// source's folder may point at an existing offline tree.
#pragma once

#include "tile_id.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tilnova {

std::string tilePath(const std::string &folder, const TileId &tile, const std::string &extension);

struct TileFile {
    std::vector<unsigned char> bytes;
    int64_t modified = 0; // seconds since the epoch
};

// nullopt when the file is absent, unreadable or larger than maxBytes.
std::optional<TileFile> readTileFile(const std::string &path, int64_t maxBytes);

// Writes to a temporary file beside the target, flushes it and renames it
// over the target, so a crash never leaves half a tile under the tile's name.
// The file's time is set to modified. False on any failure (nothing left).
bool writeTileFile(const std::string &path, const unsigned char *data, size_t size,
                   int64_t modified);

} // namespace tilnova
