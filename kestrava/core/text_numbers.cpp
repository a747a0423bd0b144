/*
 * Locale-independent helpers that turn trimmed text fields into doubles, ints and Unix
 * milliseconds, plus message excerpts. parseIsoTime checks the fixed-width date and time fields
 * first, then an optional fraction and zone suffix. It converts the date through daysFromCivil and
 * subtracts the zone offset, so every result is UTC. The fixed "ASCII whitespace" set of trimmed
 * applies to all parsers here.
 */
#include "core/text_numbers.h"

#include <charconv>
#include <cmath>

namespace kestrava {

std::string_view trimmed(std::string_view s)
{
    // Only space, tab, CR and LF are stripped; other whitespace stays and makes the numeric
    // parsers fail.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool parseDouble(std::string_view s, double *out)
{
    s = trimmed(s);
    // A single leading '+' is stripped here because std::from_chars does not accept one; a leading
    // '-' passes through.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The value must use the whole text, so "12abc" fails. The isfinite check rejects the "inf"
    // and "nan" forms that from_chars would accept.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool parseInt(std::string_view s, int *out)
{
    s = trimmed(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports overflow as an error, so text outside the int range returns false and
    // *out keeps its old value.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    *out = v;
    return true;
}

std::int64_t daysFromCivil(int y, unsigned m, unsigned d)
{
    // Days are counted in 400-year cycles of 146097 days, with March as the first month so the
    // leap day falls at the end of the year. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy
    // 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int *out)
{
    // The slice must be in range and all ASCII digits, so a sign or a space inside a fixed-width
    // field is rejected.
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

bool validDate(int y, int m, int d)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

} // namespace

bool parseIsoTime(std::string_view s, std::int64_t *ms)
{
    s = trimmed(s);
    int y, mo, d, h, mi, sec;
    if (!digits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, &mo) || s[7] != '-' ||
        !digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, &h) || s[13] != ':' ||
        !digits(s, 14, 2, &mi) || s[16] != ':' || !digits(s, 17, 2, &sec))
        return false;
    // A seconds value of 60 passes this check and simply adds into the next minute.
    if (!validDate(y, mo, d) || h > 23 || mi > 59 || sec > 60)
        return false;
    std::size_t pos = 19;
    int frac = 0;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        // Each fractional digit adds its value times a falling scale of 100, 10, 1, then 0. So
        // ".5" gives 500 ms, ".123" gives 123 ms, and any digits after the third add nothing.
        int scale = 100;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            frac += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return false;
    }
    int offsetMin = 0;
    if (pos < s.size()) {
        // 'Z' must be the very last character. Offsets may be written +hh, +hhmm or +hh:mm.
        if (s[pos] == 'Z' && pos + 1 == s.size()) {
            ++pos;
        } else if ((s[pos] == '+' || s[pos] == '-') && s.size() - pos >= 3) {
            const int sign = s[pos] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!digits(s, pos + 1, 2, &oh))
                return false;
            std::size_t p2 = pos + 3;
            if (p2 < s.size() && s[p2] == ':')
                ++p2;
            if (p2 < s.size() && !digits(s, p2, 2, &om))
                return false;
            if (p2 < s.size())
                p2 += 2;
            if (p2 != s.size() || oh > 23 || om > 59)
                return false;
            offsetMin = sign * (oh * 60 + om);
            pos = s.size();
        } else {
            return false;
        }
    }
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The offset is subtracted to reach UTC. For example, 12:00:00+02:00 gives 10:00:00 UTC,
    // because offsetMin is 120 and 7200 seconds come off.
    const std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - offsetMin * 60;
    *ms = secs * 1000 + frac;
    return true;
}

} // namespace kestrava

namespace kestrava {

QString excerpt(std::string_view s, std::size_t max)
{
    if (s.size() <= max)
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    std::size_t n = max;
    // The cut steps back over UTF-8 continuation bytes (10xxxxxx), so the kept prefix never ends
    // inside a character. If it steps all the way back to 0, only "..." remains.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n; // not inside a UTF-8 sequence
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(n)) + QStringLiteral("...");
}

} // namespace kestrava
