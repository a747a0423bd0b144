// The fields of NMEA 0183 sentences, shared by the log reader and the live
// TCP intake: the checksum, coordinates, time of day and date.
#pragma once

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrava {

// Body between '$' and '*' when the line is a sentence with a matching *hh
// checksum; else false with *why saying what is wrong.
bool nmeaCheckedBody(std::string_view line, std::string_view *body, QString *why);
// Splits at commas; an empty field stays an empty field.
std::vector<std::string_view> nmeaFields(std::string_view body);
// ddmm.mmmm / dddmm.mmmm (degDigits 2 or 3) with hemisphere to degrees.
bool nmeaCoordinate(std::string_view value, std::string_view hemi, int degDigits, double *out);
// hhmmss[.sss] to milliseconds of the day.
bool nmeaTimeOfDay(std::string_view s, std::int64_t *ms);
// ddmmyy to days since 1970-01-01 (80..99 are 1980..1999).
bool nmeaDay(std::string_view s, std::int64_t *days);

} // namespace kestrava
