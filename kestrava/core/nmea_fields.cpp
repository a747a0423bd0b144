/*
 * Parses the parts of NMEA 0183 sentences. It checks the XOR checksum and returns the body, splits
 * the body into fields, and converts coordinates, times of day and dates into degrees,
 * milliseconds and days since 1970.
 */
#include "core/nmea_fields.h"

#include "core/text_numbers.h"

namespace kestrava {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Body between '$' and '*' when the checksum matches.
bool nmeaCheckedBody(std::string_view line, std::string_view *body, QString *why)
{
    line = trimmed(line);
    // The checksum must be exactly the two characters after the last '*'.
    const std::size_t star = line.rfind('*');
    if (line.empty() || line[0] != '$') {
        *why = QStringLiteral("not an NMEA sentence");
        return false;
    }
    if (star == std::string_view::npos || star + 3 != line.size()) {
        *why = QStringLiteral("missing checksum");
        return false;
    }
    const int hi = hexValue(line[star + 1]);
    const int lo = hexValue(line[star + 2]);
    unsigned char sum = 0;
    // The sum XORs every byte between '$' and '*'. "*4A" stands for 4*16+10 = 74, in either letter
    // case.
    for (std::size_t i = 1; i < star; ++i)
        sum ^= static_cast<unsigned char>(line[i]);
    if (hi < 0 || lo < 0 || sum != hi * 16 + lo) {
        *why = QStringLiteral("checksum mismatch");
        return false;
    }
    *body = line.substr(1, star - 1);
    return true;
}

std::vector<std::string_view> nmeaFields(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = s.find(',', start);
        // Without a further comma the rest is the last field, so an empty body gives one empty
        // field and "a,,b" gives three.
        out.push_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            return out;
        start = comma + 1;
    }
}

// ddmm.mmmm / dddmm.mmmm with hemisphere to degrees.
bool nmeaCoordinate(std::string_view value, std::string_view hemi, int degDigits, double *out)
{
    if (value.size() < static_cast<std::size_t>(degDigits) + 2)
        return false;
    int deg = 0;
    double min = 0;
    if (!parseInt(value.substr(0, static_cast<std::size_t>(degDigits)), &deg) ||
        !parseDouble(value.substr(static_cast<std::size_t>(degDigits)), &min) || min < 0 || min >= 60)
        return false;
    // "4807.038" with "N" and two degree digits gives 48 + 7.038/60 = 48.1173.
    double v = deg + min / 60.0;
    if (hemi == "S" || hemi == "W")
        v = -v;
    else if (hemi != "N" && hemi != "E")
        return false;
    // A latitude (two degree digits) must also lie within plus or minus 90.
    if (v < -180 || v > 180 || (degDigits == 2 && (v < -90 || v > 90)))
        return false;
    *out = v;
    return true;
}

// hhmmss[.sss] to milliseconds of the day.
bool nmeaTimeOfDay(std::string_view s, std::int64_t *ms)
{
    // "123519.5" gives (12*3600 + 35*60)*1000 + 19500 = 45319500. Seconds up to 60.999 are
    // accepted, and adding 0.5 rounds to the nearest millisecond.
    int h = 0, m = 0;
    double sec = 0;
    if (s.size() < 6 || !parseInt(s.substr(0, 2), &h) || !parseInt(s.substr(2, 2), &m) ||
        !parseDouble(s.substr(4), &sec) || h > 23 || m > 59 || sec < 0 || sec >= 61)
        return false;
    *ms = (h * 3600 + m * 60) * 1000LL + static_cast<std::int64_t>(sec * 1000.0 + 0.5);
    return true;
}

bool nmeaDay(std::string_view s, std::int64_t *days)
{
    int d = 0, m = 0, y = 0;
    if (s.size() != 6 || !parseInt(s.substr(0, 2), &d) || !parseInt(s.substr(2, 2), &m) ||
        !parseInt(s.substr(4, 2), &y) || d < 1 || d > 31 || m < 1 || m > 12)
        return false;
    // Two-digit years: 80..99 are 1980..1999 (GPS epoch), the rest 2000s.
    *days = daysFromCivil(y >= 80 ? 1900 + y : 2000 + y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

} // namespace kestrava
