#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace demo {

// One CSV record with RFC 4180 quoting, terminated by a line feed.
std::string csvRow(const std::vector<std::string> &fields);
std::string csvField(std::string_view field);

} // namespace demo
