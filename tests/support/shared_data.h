// Where the real test data (maps, tracks, tiles; never copied into the
// project) lives: POLYTRACE_SHARED_DATA from the environment, else the
// folder the build was configured with (by default ../shared/data beside
// the source tree). Tests that need it skip, visibly, when it is absent.
#pragma once

#include <cstdlib>
#include <string>

namespace polytrace::test {

inline std::string sharedDataDir()
{
    const char *fromEnvironment = std::getenv("POLYTRACE_SHARED_DATA");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    return POLYTRACE_SHARED_DATA_DEFAULT;
}

// A path below the data folder, e.g. sharedDataPath("tracks/dg100.gpx").
inline std::string sharedDataPath(const std::string &relative)
{
    return sharedDataDir() + "/" + relative;
}

} // namespace polytrace::test
