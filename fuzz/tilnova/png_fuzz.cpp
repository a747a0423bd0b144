// Feeds arbitrary bytes to the tile PNG fast path. The chunk CRCs are set
// right first, so that mutations reach the image stream and the row filters
// instead of stopping at the checksums. Whatever decodes is a whole tile.
#include "png_tile_decoder.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

uint32_t bigEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void fixChecksums(std::vector<unsigned char> &png)
{
    size_t at = 8;
    while (png.size() >= 12 && at <= png.size() - 12) {
        const uint32_t length = bigEndian32(png.data() + at);
        if (length > png.size() - at - 12)
            return;
        const auto crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), png.data() + at + 4, length + 4));
        unsigned char *out = png.data() + at + 8 + length;
        out[0] = static_cast<unsigned char>(crc >> 24);
        out[1] = static_cast<unsigned char>(crc >> 16);
        out[2] = static_cast<unsigned char>(crc >> 8);
        out[3] = static_cast<unsigned char>(crc);
        at += size_t{length} + 12;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<unsigned char> png(data, data + size);
    fixChecksums(png);
    const auto tile = tilnova::decodePngTile(png.data(), png.size());
    if (tile && tile->pixels.size() != size_t{tilnova::kTileSize} * tilnova::kTileSize)
        std::abort();
    return 0;
}
