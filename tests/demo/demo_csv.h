#pragma once
// Reading the demo world's files back in tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demotest {

std::string readFile(const std::filesystem::path &path);
// Parses RFC 4180 CSV text (quoted fields may hold commas, quotes and line breaks).
std::vector<std::vector<std::string>> parseCsv(const std::string &text);
// Seconds since 1970 for "YYYY-MM-DDTHH:MM:SSZ"; -1 when malformed.
std::int64_t parseIsoUtc(const std::string &text);

struct Fix {
    std::int64_t t = 0;
    double lon = 0, lat = 0, speed = 0, power = 0;
    int course = 0, altitude = 0, satellites = 0, gsm = 0;
    bool valid = false;
    std::string inputs;
};

} // namespace demotest
