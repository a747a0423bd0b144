/*
 * Turns the encoded bytes of one tile into a 256 x 256 premultiplied TileImage. decodeTile tries
 * decodePngTile first and falls back to Qt's QImageReader, which reads from a buffer over the
 * caller's bytes without copying them. Before any pixels are decoded, it refuses images whose
 * declared size exceeds kMaxDecodedSide. The decoded picture is brought to premultiplied ARGB by
 * toPremultiplied. An image already at tile size is then copied row by row, and any other size is
 * scaled by the bilinear resample. Last, the alphas of all pixels are combined to set the opaque
 * flag.
 */
#include "tile_decoder.h"

#include "png_tile_decoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <cstring>

namespace tilnova {

namespace {

// Qt converts images of more than 64K pixels on its thread pool; converting
// in strips keeps decoding on the calling thread.
constexpr int kStripPixels = 1 << 16;

// Returns false when an allocation or conversion gives a null image, and decodeTile then drops the
// tile. On a failed strip, image is left as it was.
bool toPremultiplied(QImage &image)
{
    if (image.format() == QImage::Format_ARGB32_Premultiplied)
        return true;
    // The pixel count is taken in qsizetype. A 256 x 256 image has exactly 65536 pixels, so it is
    // still converted in one call.
    if (qsizetype(image.width()) * image.height() <= kStripPixels) {
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
        return !image.isNull();
    }
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return false;
    // Rows per strip are chosen so that a strip holds at most kStripPixels pixels. For example,
    // width 2048 gives 32 rows, which is 65536 pixels. The max keeps at least one row for widths
    // above 65536.
    const int rows = std::max(1, kStripPixels / image.width());
    for (int y = 0; y < image.height(); y += rows) {
        // The last strip may be shorter: height 100 with 32 rows per strip gives strips of 32, 32,
        // 32 and 4 rows.
        const int n = std::min(rows, image.height() - y);
        const QImage strip = image.copy(0, y, image.width(), n).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (strip.isNull())
            return false;
        for (int r = 0; r < n; ++r)
            std::memcpy(out.scanLine(y + r), strip.constScanLine(r), size_t(image.width()) * 4);
    }
    // out replaces the image only after every strip has converted.
    image = std::move(out);
    return true;
}

// Blends a toward b with weight t/256, handling two channels per multiply: red and blue in one
// pass, alpha and green in the other. Each 16-bit lane peaks at 255 * 256 = 65280, so no lane
// carries into its neighbour. The ag lanes are not shifted back, because masking with 0xFF00FF00
// already takes their high bytes. With t = 0 the result is a, and with t = 256 it is b.
inline uint32_t lerpPixel(uint32_t a, uint32_t b, uint32_t t) // t in 0..256
{
    const uint32_t s = 256 - t;
    const uint32_t rb = ((a & 0x00FF00FFu) * s + (b & 0x00FF00FFu) * t) >> 8;
    const uint32_t ag = ((a >> 8) & 0x00FF00FFu) * s + ((b >> 8) & 0x00FF00FFu) * t;
    return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
}

// Bilinear resampling of a premultiplied image to 256 x 256.
void resample(const QImage &image, uint32_t *out)
{
    const int w = image.width(), h = image.height();
    for (int y = 0; y < kTileSize; ++y) {
        // Maps the centre of destination row y to source rows in 1/256 units, minus half a source
        // row. For h = 512 and y = 0: 1 * 512 * 256 / 512 - 128 = 128, which is row 0 with ty =
        // 128, halfway to row 1. When scaling up, the top rows come out negative and are held at
        // 0.
        const int64_t fy = std::max<int64_t>(0, ((2 * int64_t{y} + 1) * h * 256) / (2 * int64_t{kTileSize}) - 128);
        // y1 is held at the last row, so the bottom edge repeats it instead of reading past the
        // image.
        const int y0 = std::min(int(fy >> 8), h - 1), y1 = std::min(y0 + 1, h - 1);
        const auto ty = uint32_t(fy & 255);
        const auto *l0 = reinterpret_cast<const uint32_t *>(image.constScanLine(y0));
        const auto *l1 = reinterpret_cast<const uint32_t *>(image.constScanLine(y1));
        for (int x = 0; x < kTileSize; ++x) {
            const int64_t fx = std::max<int64_t>(0, ((2 * int64_t{x} + 1) * w * 256) / (2 * int64_t{kTileSize}) - 128);
            const int x0 = std::min(int(fx >> 8), w - 1), x1 = std::min(x0 + 1, w - 1);
            const auto tx = uint32_t(fx & 255);
            // The two horizontal blends are blended vertically by ty.
            out[y * kTileSize + x] = lerpPixel(lerpPixel(l0[x0], l0[x1], tx), lerpPixel(l1[x0], l1[x1], tx), ty);
        }
    }
}

} // namespace

std::shared_ptr<TileImage> decodeTile(const unsigned char *data, size_t size)
{
    if (!data || size == 0 || size > size_t{INT_MAX})
        return nullptr;
    // A nullptr from the PNG path lets the Qt path try every other format, as well as a PNG the
    // fast path did not take.
    if (auto tile = decodePngTile(data, size))
        return tile;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return nullptr;
    QImageReader reader(&buffer);
    // The size comes from the header alone. It is invalid when the format does not report one, and
    // the body is then refused.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > kMaxDecodedSide || declared.height() > kMaxDecodedSide)
        return nullptr;
    QImage image;
    if (!reader.read(&image) || image.isNull() || !toPremultiplied(image))
        return nullptr;

    auto tile = std::make_shared<TileImage>();
    tile->pixels.resize(size_t{kTileSize} * kTileSize);
    // Only an image of exactly kTileSize on both sides skips resampling. The copy goes through
    // scanLine row by row, so it does not depend on the image's row stride.
    if (image.width() == kTileSize && image.height() == kTileSize) {
        for (int row = 0; row < kTileSize; ++row)
            std::memcpy(tile->pixels.data() + size_t(row) * kTileSize, image.constScanLine(row),
                        kTileSize * sizeof(uint32_t));
    } else {
        resample(image, tile->pixels.data());
    }
    // Only the alpha bits start set. ANDing every pixel keeps all of them only when each alpha is
    // 0xFF; one pixel with alpha 0x80 clears some of them, so the tile is not opaque.
    uint32_t alphaAnd = 0xFF000000u;
    for (uint32_t p : tile->pixels)
        alphaAnd &= p;
    tile->opaque = alphaAnd == 0xFF000000u;
    return tile;
}

} // namespace tilnova
