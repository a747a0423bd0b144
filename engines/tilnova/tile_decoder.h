// Decodes PNG, JPEG (and the other formats Qt reads) into a 256 x 256 tile;
// the usual tile PNG takes a faster path (png_tile_decoder.h).
// Safe to call from any thread.
#pragma once

#include "tile_image.h"

#include <cstddef>
#include <memory>

namespace tilnova {

// Bodies with a side above this are refused before decoding.
inline constexpr int kMaxDecodedSide = 2048;

// nullptr when the bytes are not an image; images of another size are scaled.
std::shared_ptr<TileImage> decodeTile(const unsigned char *data, size_t size);

} // namespace tilnova
