#include "disk_store.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tilnova {

std::string tilePath(const std::string &folder, const TileId &tile, const std::string &extension)
{
    std::string path = folder;
    path += '/';
    path += std::to_string(tile.webZoom());
    path += '/';
    path += std::to_string(tile.x);
    path += '/';
    path += std::to_string(tile.y);
    path += '.';
    path += extension;
    return path;
}

std::optional<TileFile> readTileFile(const std::string &path, int64_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    TileFile file;
    file.modified = st.st_mtim.tv_sec;
    file.bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < file.bytes.size()) {
        const ssize_t n = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != file.bytes.size())
        return std::nullopt;
    return file;
}

bool writeTileFile(const std::string &path, const unsigned char *data, size_t size,
                   int64_t modified)
{
    const std::filesystem::path target(path);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec)
        return false;
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fdatasync(fd) == 0;
    if (ok) {
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ok = ::futimens(fd, times) == 0;
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace tilnova
