#pragma once
#include <string>
#include <string_view>

namespace demo {

// Converts UTF-8 text to Windows-1251 bytes. Throws std::invalid_argument on
// malformed UTF-8 or a character the code page lacks: every label of the demo
// world is ours, so an unmappable one is a bug to surface, not to hide.
std::string utf8ToCp1251(std::string_view utf8);

} // namespace demo
