/*
 * Decodes one PNG tile into premultiplied 32-bit pixels, or returns nullptr for anything outside
 * the handled shape. decodePngTile walks the chunks, checks each CRC, and requires IHDR first,
 * which it passes to readHeader. Every IDAT body then streams through an Inflater into one buffer
 * sized for the filtered rows. After IEND the rows are unfiltered top to bottom in place, each
 * against the already unfiltered row above. Each row is converted to pixels while tracking whether
 * any alpha fell below 255.
 */
#include "png_tile_decoder.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tilnova {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t bigEndian32(const unsigned char *p)
{
    // PNG stores chunk lengths, image sizes and CRCs most significant byte first.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool isChunk(const unsigned char *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

int paethScalar(int a, int b, int c)
{
    // pa, pb and pc are the distances of the estimate left + up - upLeft from left, up and upLeft.
    // For example, a=10, b=20, c=15 gives pa=5, pb=5, pc=0, so c is chosen.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes one row's filter in place; prior is the row above (zeros for the
// first). bpp is 3 or 4.
void unfilterScalar(int filter, unsigned char *row, const unsigned char *prior, size_t length, size_t bpp)
{
    switch (filter) {
    case 1:
        // Sub: the first bpp bytes have no left neighbour and stay as stored.
        for (size_t i = bpp; i < length; ++i)
            row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < length; ++i)
            row[i] = static_cast<unsigned char>(row[i] + prior[i]);
        break;
    case 3:
        for (size_t i = 0; i < length; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            // Average: the sum is taken in int, so 200 + 150 = 350 halves to 175 without wrapping
            // at 8 bits.
            row[i] = static_cast<unsigned char>(row[i] + ((left + prior[i]) >> 1));
        }
        break;
    case 4:
        for (size_t i = 0; i < length; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int upLeft = i >= bpp ? prior[i - bpp] : 0;
            row[i] = static_cast<unsigned char>(row[i] + paethScalar(left, prior[i], upLeft));
        }
        break;
    default:
        break;
    }
}

#if defined(__SSE2__)

// One pixel of Bpp bytes as four 16-bit lanes, and back. Bpp is a constant,
// so the copies are plain loads and stores.
template<size_t Bpp>
inline __m128i loadPixel(const unsigned char *p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    // Widens each byte to a 16-bit lane so sums and differences cannot wrap; for Bpp 3 the fourth
    // lane is zero.
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template<size_t Bpp>
inline void storePixel(unsigned char *p, __m128i lanes)
{
    // Packs back to bytes with saturation. The caller has already masked every lane to 0..255, so
    // nothing is clamped.
    const auto v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
    std::memcpy(p, &v, Bpp);
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i absolute(__m128i x)
{
    // Computes max(x, -x) per 16-bit lane. The inputs stay within -510..510, so the negation
    // cannot overflow.
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// The Sub, Average and Paeth filters depend on the pixel to the left, so
// they go pixel by pixel, with the channels of a pixel side by side.
template<size_t Bpp>
void unfilterPixels(int filter, unsigned char *row, const unsigned char *prior, size_t length)
{
    const __m128i mask = _mm_set1_epi16(0xFF);
    __m128i left = _mm_setzero_si128(); // decoded pixel to the left
    __m128i upLeft = _mm_setzero_si128(); // pixel above that one
    for (size_t i = 0; i < length; i += Bpp) {
        const __m128i raw = loadPixel<Bpp>(row + i);
        const __m128i up = loadPixel<Bpp>(prior + i);
        __m128i predictor;
        if (filter == 1) {
            predictor = left;
        } else if (filter == 3) {
            predictor = _mm_srli_epi16(_mm_add_epi16(left, up), 1);
        } else {
            const __m128i pa = absolute(_mm_sub_epi16(up, upLeft));
            const __m128i pb = absolute(_mm_sub_epi16(left, upLeft));
            const __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(left, up), _mm_add_epi16(upLeft, upLeft)));
            // Ties go to left, then up, as the format requires.
            const __m128i upCloser = _mm_cmplt_epi16(pb, pa);
            predictor = select(upCloser, up, left);
            const __m128i best = _mm_min_epi16(pa, pb);
            predictor = select(_mm_cmplt_epi16(pc, best), upLeft, predictor);
        }
        // Adds modulo 256 by keeping the low byte; the result also becomes the next pixel's left
        // neighbour.
        left = _mm_and_si128(_mm_add_epi16(raw, predictor), mask);
        upLeft = up;
        storePixel<Bpp>(row + i, left);
    }
}

#endif

void unfilter(int filter, unsigned char *row, const unsigned char *prior, size_t length, size_t bpp)
{
#if defined(__SSE2__)
    // None and Up (0 and 2) need no left neighbour and use the byte loop. Any bpp other than 4 is
    // treated as 3, which readHeader guarantees.
    if (filter == 1 || filter == 3 || filter == 4) {
        if (bpp == 4)
            unfilterPixels<4>(filter, row, prior, length);
        else
            unfilterPixels<3>(filter, row, prior, length);
        return;
    }
#endif
    unfilterScalar(filter, row, prior, length, bpp);
}

// The same rounding as Qt's premultiplication, so both decoders agree.
inline uint32_t premultiply(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    auto scale = [a](uint32_t v) {
        const uint32_t t = v * a;
        // Approximates v * a / 255 with rounding. For example, v = 200, a = 100 gives t = 20000,
        // and (20000 + 78 + 128) >> 8 = 78.
        return (t + (t >> 8) + 0x80) >> 8;
    };
    return a << 24 | scale(r) << 16 | scale(g) << 8 | scale(b);
}

struct Header {
    size_t bpp = 0; // bytes per pixel: 3 (RGB) or 4 (RGBA)
};

// Only what the fast path handles; anything else goes to the general decoder.
bool readHeader(const unsigned char *p, uint32_t length, Header &header)
{
    // IHDR must be exactly 13 bytes, with width and height both equal to kTileSize.
    if (length != 13 || bigEndian32(p) != uint32_t(kTileSize) || bigEndian32(p + 4) != uint32_t(kTileSize))
        return false;
    const unsigned depth = p[8], colour = p[9], compression = p[10], filter = p[11], interlace = p[12];
    if (depth != 8 || (colour != 2 && colour != 6) || compression != 0 || filter != 0 || interlace != 0)
        return false;
    header.bpp = colour == 6 ? 4 : 3;
    return true;
}

class Inflater {
public:
    explicit Inflater(std::vector<unsigned char> &out)
        : m_out(out)
    {
        // Output goes straight into the caller's buffer. Its size is the exact byte count the
        // image needs, and complete() later checks that it was filled.
        m_initialised = inflateInit(&m_stream) == Z_OK;
        m_ok = m_initialised;
        m_stream.next_out = m_out.data();
        m_stream.avail_out = static_cast<uInt>(m_out.size());
    }
    ~Inflater()
    {
        if (m_initialised)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // False once the stream is broken or longer than the image.
    bool feed(const unsigned char *data, uint32_t size)
    {
        if (!m_ok || m_ended)
            return m_ok && size == 0;
        m_stream.next_in = const_cast<Bytef *>(data);
        m_stream.avail_in = size;
        while (m_stream.avail_in > 0 && !m_ended) {
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                m_ended = true;
            else if (rc != Z_OK)
                return m_ok = false;
            else if (m_stream.avail_out == 0 && m_stream.avail_in > 0) {
                // Only the checksum may be left: one more call must end it.
                const int last = inflate(&m_stream, Z_NO_FLUSH);
                if (last != Z_STREAM_END)
                    return m_ok = false;
                m_ended = true;
            }
        }
        return true;
    }
    // True only when the stream ended and filled the buffer exactly; a short stream leaves
    // avail_out above zero.
    bool complete() const { return m_ok && m_ended && m_stream.avail_out == 0; }

private:
    std::vector<unsigned char> &m_out;
    z_stream m_stream{};
    bool m_initialised = false; // inflateEnd is owed, also after a failure
    bool m_ok = false;
    bool m_ended = false;
};

} // namespace

std::shared_ptr<TileImage> decodePngTile(const unsigned char *data, size_t size)
{
    // The smallest accepted input is the signature plus one chunk's length, type and CRC (8 + 12
    // bytes). Inputs above INT32_MAX bytes are refused.
    if (!data || size < sizeof kSignature + 12 || size > size_t{INT32_MAX} ||
        std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return nullptr;
    Header header;
    std::vector<unsigned char> filtered;
    std::unique_ptr<Inflater> inflater;
    bool sawHeader = false, sawEnd = false;
    size_t at = sizeof kSignature;
    while (!sawEnd) {
        if (size - at < 12)
            return nullptr;
        const uint32_t length = bigEndian32(data + at);
        const unsigned char *type = data + at + 4;
        // Written as a subtraction from the remaining size so it cannot overflow; it keeps both
        // body and CRC inside the input.
        if (length > size - at - 12)
            return nullptr;
        const unsigned char *body = type + 4;
        const uint32_t crc = bigEndian32(body + length);
        // The CRC covers the type and the body, hence length + 4 bytes starting at type.
        if (crc32(crc32(0L, Z_NULL, 0), type, length + 4) != crc)
            return nullptr;
        if (!sawHeader) {
            if (!isChunk(type, "IHDR") || !readHeader(body, length, header))
                return nullptr;
            sawHeader = true;
            // Each row is one filter byte plus kTileSize pixels. For RGBA with kTileSize 256 that
            // is 256 × 1025 = 262400 bytes.
            filtered.resize(size_t{kTileSize} * (1 + size_t{kTileSize} * header.bpp));
            inflater = std::make_unique<Inflater>(filtered);
        } else if (isChunk(type, "IDAT")) {
            if (!inflater->feed(body, length))
                return nullptr;
        } else if (isChunk(type, "IEND")) {
            sawEnd = true;
        } else if (isChunk(type, "tRNS") || (type[0] & 0x20) == 0) {
            // A transparent colour key, or a critical chunk not known here.
            if (!isChunk(type, "PLTE"))
                return nullptr;
        }
        at += size_t{length} + 12;
    }
    if (!inflater || !inflater->complete())
        return nullptr;

    auto tile = std::make_shared<TileImage>();
    tile->pixels.resize(size_t{kTileSize} * kTileSize);
    const size_t bpp = header.bpp;
    const size_t stride = 1 + size_t{kTileSize} * bpp;
    const std::vector<unsigned char> zeros(stride, 0);
    uint32_t alphaAnd = 0xFF000000u;
    for (size_t y = 0; y < size_t{kTileSize}; ++y) {
        unsigned char *row = filtered.data() + y * stride;
        // Both pointers skip the filter byte. The row above has already been unfiltered in place,
        // which every filter needs.
        const unsigned char *prior = y == 0 ? zeros.data() + 1 : row - stride + 1;
        if (row[0] > 4)
            return nullptr;
        unfilter(row[0], row + 1, prior, stride - 1, bpp);
        const unsigned char *p = row + 1;
        uint32_t *out = tile->pixels.data() + y * kTileSize;
        if (bpp == 3) {
            for (int x = 0; x < kTileSize; ++x, p += 3)
                out[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        } else {
            for (int x = 0; x < kTileSize; ++x, p += 4) {
                const uint32_t a = p[3];
                out[x] = a == 255 ? 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]
                                  : premultiply(p[0], p[1], p[2], a);
                // alphaAnd keeps 0xFF in its top byte only while every pixel so far has alpha 255,
                // since each stored pixel carries its alpha there.
                alphaAnd &= out[x];
            }
        }
    }
    tile->opaque = (alphaAnd & 0xFF000000u) == 0xFF000000u;
    return tile;
}

} // namespace tilnova
