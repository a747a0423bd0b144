// A fast path for the usual tile PNG: 256 x 256, 8-bit RGB or RGBA, not
// interlaced, decoded straight into premultiplied pixels. Most of a cold
// redraw is PNG decoding, and the system libpng unfilters rows one byte at a
// time; here the filters work on whole pixels (SSE2 where available) and the
// conversion to premultiplied pixels is part of the same pass.
#pragma once

#include "tile_image.h"

#include <cstddef>
#include <memory>

namespace tilnova {

// nullptr when the bytes are not such a PNG or are damaged (a bad CRC, a
// short or overlong image stream): the caller then tries the general decoder.
std::shared_ptr<TileImage> decodePngTile(const unsigned char *data, size_t size);

} // namespace tilnova
