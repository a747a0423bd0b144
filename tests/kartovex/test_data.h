/*
 * Gives the map test data folder, which is mp inside the shared test data directory.
 */
#pragma once

#include "tests/support/shared_data.h"

#include <filesystem>
#include <string>

inline std::filesystem::path kartovexMapDir()
{
    return std::filesystem::path(polytrace::test::sharedDataDir()) / "mp";
}
