/*
 * Turns label bytes into UTF-8 and removes Garmin escapes. appendAsUtf8 copies UTF-8 input
 * sequence by sequence and writes U+FFFD for bad bytes. It maps 8-bit code pages byte by byte:
 * ASCII passes through unchanged, and the upper half goes through a 128-entry table for 1250 and
 * 1251, or through the 1252 table for 0x80..0x9F with identity above. cleanLabel then runs over
 * the UTF-8 result in a single pass, handling ~[...] escapes, control bytes and spaces as it goes.
 */
#include "kartovex/label_text.h"

#include "kartovex/map_data.h"

#include <array>
#include <cctype>

namespace kartovex {
namespace {

// Upper halves (0x80..0xFF) of the Windows code pages, as Unicode code points.
constexpr std::array<std::uint16_t, 128> kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// 1252 differs from Latin-1 only in 0x80..0x9F.
constexpr std::array<std::uint16_t, 32> kCp1252Low = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

constexpr std::array<std::uint16_t, 128> kCp1250 = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

// The encoding length is chosen by range. For example, 0x20AC (at least 0x800 and below 0x10000)
// becomes E2 82 AC. Callers pass only table values, single bytes or U+FFFD, so no range check is
// made here.
void appendCodePoint(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence at s[i], 0 if invalid.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i, std::uint32_t &cp)
{
    // The lead byte fixes the sequence length and its payload bits. `min` rejects overlong forms:
    // C0 80 decodes to 0, which is below 0x80, and is refused. Surrogates and values above
    // 0x10FFFF are refused too.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as invalid.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

bool isValidUtf8(std::string_view s)
{
    std::uint32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8SequenceLength(s, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Each byte that does not start a valid sequence yields one U+FFFD, and scanning resumes at the
// next byte. Valid text that follows a bad byte is therefore kept.
void appendUtf8Checked(std::string &out, std::string_view s)
{
    std::uint32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8SequenceLength(s, i, cp);
        if (n == 0) {
            appendCodePoint(out, 0xFFFD);
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
}

// Compares ASCII case-insensitively. Passing the bytes through unsigned char keeps negative char
// values away from toupper.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Accepts only "0x" or "0X" followed by one to four hex digits, so the result lies in 0..0xFFFF.
// For example, "0x2a" gives 42. Anything else gives -1, which matches none of the code ranges
// tested in cleanLabel.
int hexValue(std::string_view s)
{
    if (s.size() < 3 || s.size() > 6 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        return -1;
    int v = 0;
    for (char c : s.substr(2)) {
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= c - '0';
        else if (c >= 'a' && c <= 'f')
            v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v |= c - 'A' + 10;
        else
            return -1;
    }
    return v;
}

} // namespace

void appendAsUtf8(std::string &out, std::string_view bytes, int codePage)
{
    // Code page 0 with invalid UTF-8 falls through to the 1252 path below. Unknown code pages also
    // end up there, because they match neither the 1251 branch nor the 1250 branch.
    if (codePage == 65001 || (codePage == 0 && isValidUtf8(bytes))) {
        appendUtf8Checked(out, bytes);
        return;
    }
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else if (codePage == 1251) {
            appendCodePoint(out, kCp1251[b - 0x80]);
        } else if (codePage == 1250) {
            appendCodePoint(out, kCp1250[b - 0x80]);
        } else if (b < 0xA0) {
            appendCodePoint(out, kCp1252Low[b - 0x80]);
        } else {
            appendCodePoint(out, b);
        }
    }
}

CleanLabel cleanLabel(std::string_view s)
{
    CleanLabel result;
    std::string &out = result.text;
    out.reserve(s.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < s.size();) {
        // An escape counts only when a closing ']' lies within 40 bytes of the '~'. Otherwise the
        // '~' and the text after it are copied as ordinary characters.
        if (s[i] == '~' && i + 1 < s.size() && s[i + 1] == '[') {
            const std::size_t close = s.find(']', i + 2);
            if (close != std::string_view::npos && close - i < 40) {
                const std::string_view code = s.substr(i + 2, close - i - 2);
                const int v = hexValue(code);
                // Named shields are matched case-insensitively, so ~[interstate] sets the flag as
                // well.
                const bool namedShield = iequals(code, "INTERSTATE") || iequals(code, "US HIGHWAY") ||
                    iequals(code, "STATE HIGHWAY") || iequals(code, "CANADA HIGHWAY") || iequals(code, "HIGHWAY BOX") ||
                    iequals(code, "HIGHWAY ROUND") || iequals(code, "HIGHWAY OVAL") || iequals(code, "HIGHWAY SMALL") ||
                    iequals(code, "HIGHWAY BIG") || iequals(code, "US HIGHWAY BOX");
                if (namedShield || (v >= 0x01 && v <= 0x06) || (v >= 0x2a && v <= 0x2f))
                    result.flags |= LabelShield;
                if (v == 0x1d)
                    break; // the rest is an alternative name
                // Every escape that gets here is skipped whole, so prefix/suffix markers and
                // unknown codes vanish. pendingSpace is left as it was, so a space before an
                // escape still separates the words on either side of it.
                i = close + 1;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(s[i]);
        // Control bytes, DEL and spaces act as separators. A run of them collapses into a single
        // space, which is written only before the next visible byte, so leading and trailing
        // separators produce nothing. For example, "  A\t\tB " becomes "A B".
        if (b < 0x20 || b == 0x7f || b == ' ') {
            // A raw 0x1d byte ends the shown name just like the ~[0x1d] escape.
            if (b == 0x1d)
                break;
            pendingSpace = !out.empty();
            ++i;
            continue;
        }
        if (pendingSpace) {
            out.push_back(' ');
            pendingSpace = false;
        }
        // Bytes of 0x80 and above are copied unchanged, so multi-byte UTF-8 characters pass
        // through intact.
        out.push_back(s[i]);
        ++i;
    }
    return result;
}

} // namespace kartovex
