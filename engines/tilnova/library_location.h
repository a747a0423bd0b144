// The folder this shared library was loaded from, without a trailing slash.
#pragma once

#include <string>

namespace tilnova {

std::string libraryFolder();

} // namespace tilnova
