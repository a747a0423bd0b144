/*
 * Finds this shared object's folder by asking dladdr about one of its own functions.
 */
#include "library_location.h"

#include <dlfcn.h>
#include <filesystem>

namespace tilnova {

std::string libraryFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    auto path = std::filesystem::weakly_canonical(std::filesystem::path(info.dli_fname), ec);
    // If canonicalising fails, an absolute but unresolved path is used.
    if (ec)
        path = std::filesystem::absolute(std::filesystem::path(info.dli_fname), ec);
    return path.parent_path().string();
}

} // namespace tilnova
