#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path kartovexMapDir()
{
    return std::filesystem::path(KARTOVEX_TEST_DATA) / "mp";
}
