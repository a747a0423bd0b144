#include "tile_decoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <climits>
#include <cstring>

namespace tilnova {

std::shared_ptr<TileImage> decodeTile(const unsigned char *data, size_t size)
{
    if (!data || size == 0 || size > size_t{INT_MAX})
        return nullptr;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return nullptr;
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > kMaxDecodedSide
        || declared.height() > kMaxDecodedSide)
        return nullptr;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return nullptr;
    if (image.width() != kTileSize || image.height() != kTileSize)
        image = image.scaled(kTileSize, kTileSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return nullptr;

    auto tile = std::make_shared<TileImage>();
    tile->pixels.resize(size_t{kTileSize} * kTileSize);
    bool opaque = true;
    for (int row = 0; row < kTileSize; ++row) {
        const auto *line = reinterpret_cast<const uint32_t *>(image.constScanLine(row));
        uint32_t *out = tile->pixels.data() + size_t(row) * kTileSize;
        std::memcpy(out, line, kTileSize * sizeof(uint32_t));
        uint32_t alphaAnd = 0xFF000000u;
        for (int col = 0; col < kTileSize; ++col)
            alphaAnd &= line[col];
        opaque = opaque && alphaAnd == 0xFF000000u;
    }
    tile->opaque = opaque;
    return tile;
}

} // namespace tilnova
