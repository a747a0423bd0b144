// Label text of Polish-format maps: 8-bit code pages to UTF-8 and the
// Garmin label escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kartovex {

// Appends `bytes`, written in Windows code page `codePage`, to `out` as UTF-8.
// Supported: 1250, 1251, 1252 and 65001 (UTF-8, invalid sequences become
// U+FFFD). 0 means unspecified: valid UTF-8 is kept, anything else is read as
// 1252. Other code pages are read as 1252.
void appendAsUtf8(std::string &out, std::string_view bytes, int codePage);

struct CleanLabel {
    std::string text; // what a map shows
    std::uint8_t flags = 0; // LabelFlag bits
};

// Resolves Garmin escapes in a decoded label: road shield codes
// (~[0x01]..~[0x06], ~[0x2a]..~[0x2f] and their named forms such as
// ~[INTERSTATE]) are removed and flagged; ~[0x1d] ends the shown name;
// prefix/suffix markers (~[0x1b], ~[0x1c], ~[0x1e], ~[0x1f]) and unknown
// escapes are dropped; control bytes are removed and spaces collapsed.
CleanLabel cleanLabel(std::string_view utf8);

} // namespace kartovex
