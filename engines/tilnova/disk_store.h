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

// nullopt when the file is absent, unreadable, empty or larger than maxBytes;
// *empty (when given) tells an empty file from the others.
std::optional<TileFile> readTileFile(const std::string &path, int64_t maxBytes, bool *empty = nullptr);

// Size and time of a regular file, without reading it.
struct TileFileInfo {
    int64_t size = 0;
    int64_t modified = 0;
};
std::optional<TileFileInfo> statTileFile(const std::string &path);

// Moves a file that does not decode out of the tile's place, to
// "<name>.corrupt" beside it, so it is neither decoded again nor drawn and
// the tile counts as missing. False when the folder cannot be changed.
bool setAsideTileFile(const std::string &path);

// Sets the file's time (seconds since the epoch).
bool touchTileFile(const std::string &path, int64_t modified);

// The server's validators of a cached tile, for conditional requests. Kept
// in a hidden file ".<name>.http" beside the tile.
struct TileValidators {
    std::string etag;
    std::string lastModified;
    bool empty() const { return etag.empty() && lastModified.empty(); }
};
TileValidators readTileValidators(const std::string &path);
// Replaces (or, when empty, removes) the validators of the tile at path.
void writeTileValidators(const std::string &path, const TileValidators &validators);

// Writes to a temporary file beside the target, flushes it and renames it
// over the target, so a crash never leaves half a tile under the tile's name.
// The file's time is set to modified. False on any failure (nothing left).
// Without durable, the data is not flushed to the disk before the rename.
bool writeTileFile(const std::string &path, const unsigned char *data, size_t size, int64_t modified,
                   bool durable = true);

} // namespace tilnova
