// Locale-independent parsing of the numbers and times found in GPS logs.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrava {

bool parseDouble(std::string_view s, double *out);
bool parseInt(std::string_view s, int *out);
// ISO 8601 "YYYY-MM-DDThh:mm:ss[.fff][Z|+hh:mm|-hh:mm]" (no zone: UTC) to unix ms.
bool parseIsoTime(std::string_view s, std::int64_t *ms);
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(int y, unsigned m, unsigned d);
std::string_view trimmed(std::string_view s);

} // namespace kestrava

#include <QString>

namespace kestrava {

// At most `max` bytes of s for a message, cut at a character boundary, with
// "..." when cut: a bad value is quoted, never copied whole.
QString excerpt(std::string_view s, std::size_t max = 40);

} // namespace kestrava
