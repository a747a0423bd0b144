// Reading Tilnova.ini from a folder.
#pragma once

#include "settings.h"

#include <optional>
#include <string>
#include <vector>

namespace tilnova {

// nullopt when the folder has no readable settings file; otherwise the
// defaults with the file's values applied.
std::optional<Settings> readSettingsFile(const std::string &folder, const Settings &defaults,
                                         std::vector<std::string> *warnings);

} // namespace tilnova
