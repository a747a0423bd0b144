/*
 * Finds the settings file in the given folder and reads up to 1 MiB of it in binary. The text then
 * goes to parseSettings with the folder, so relative paths in the file resolve against where the
 * file sits.
 */
#include "ini_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tilnova {

namespace {
constexpr std::streamsize kMaxSettingsBytes = 1 << 20;
}

std::optional<Settings> readSettingsFile(const std::string &folder, const Settings &defaults,
                                         std::vector<std::string> *warnings)
{
    const std::filesystem::path path = std::filesystem::path(folder) / std::string(kSettingsFileName);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(static_cast<size_t>(kMaxSettingsBytes) + 1, '\0');
    // One byte past the limit is read so that a file of exactly 1048576 bytes passes, while any
    // longer file shows up as got > kMaxSettingsBytes.
    in.read(text.data(), kMaxSettingsBytes + 1);
    const std::streamsize got = in.gcount();
    if (got > kMaxSettingsBytes) {
        if (warnings)
            warnings->push_back("the settings file is larger than 1 MB and was ignored");
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(got));
    return parseSettings(text, folder, defaults, warnings);
}

} // namespace tilnova
