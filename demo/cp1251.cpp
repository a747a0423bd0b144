/*
 * Converts UTF-8 text to Windows-1251 bytes in one pass: utf8ToCp1251 decodes each UTF-8 sequence
 * into a code point, and the local encode maps that code point to a single byte. ASCII passes
 * through unchanged, the contiguous Cyrillic block maps by offset and the other characters come
 * from a 64-entry table of the upper code page. Any malformed or truncated sequence, or a code
 * point with no byte, ends the conversion with std::invalid_argument, so no partial output is ever
 * returned.
 */
#include "cp1251.h"

#include <stdexcept>

namespace demo {

namespace {

// Upper half of Windows-1251 (0x80..0xBF) as Unicode; 0 where undefined.
constexpr char32_t kHigh[64] = {0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
                                0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
                                0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
                                0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
                                0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

char encode(char32_t cp)
{
    // The ASCII check comes first, so the zero entries in kHigh can never match: code point 0 has
    // already returned here.
    if (cp < 0x80)
        return static_cast<char>(cp);
    // The 64 letters from U+0410 to U+044F map in order onto 0xC0..0xFF; for example U+0430 gives
    // 0xC0 + 0x20 = 0xE0.
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<char>(0xC0 + (cp - 0x0410));
    for (int i = 0; i < 64; ++i)
        if (kHigh[i] == cp)
            return static_cast<char>(0x80 + i);
    throw std::invalid_argument("character U+" + std::to_string(static_cast<unsigned long>(cp)) +
                                " has no Windows-1251 code");
}

} // namespace

std::string utf8ToCp1251(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        char32_t cp = 0;
        int extra = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            extra = 1;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            extra = 2;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            extra = 3;
        } else {
            throw std::invalid_argument("malformed UTF-8");
        }
        // The sequence needs `extra` more bytes, so its last index i + extra must lie inside the
        // input; a lead byte with too few bytes after it is rejected before any of them is read.
        if (i + static_cast<std::size_t>(extra) >= in.size())
            throw std::invalid_argument("truncated UTF-8");
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80)
                throw std::invalid_argument("malformed UTF-8");
            cp = (cp << 6) | (b & 0x3F);
        }
        out.push_back(encode(cp));
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

} // namespace demo
