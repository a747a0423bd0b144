#include "disk_store.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

std::optional<TileFile> readTileFile(const std::string &path, int64_t maxBytes, bool *empty)
{
    if (empty)
        *empty = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > maxBytes) {
        if (empty)
            *empty = S_ISREG(st.st_mode) && st.st_size == 0;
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

bool writeTileFile(const std::string &path, const unsigned char *data, size_t size, int64_t modified, bool durable)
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
    ok = ok && ::fchmod(fd, 0644) == 0 && (!durable || ::fdatasync(fd) == 0);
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

std::optional<TileFileInfo> statTileFile(const std::string &path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return TileFileInfo{st.st_size, st.st_mtim.tv_sec};
}

bool setAsideTileFile(const std::string &path)
{
    return ::rename(path.c_str(), (path + ".corrupt").c_str()) == 0;
}

bool touchTileFile(const std::string &path, int64_t modified)
{
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

namespace {

std::string validatorsPath(const std::string &path)
{
    const std::filesystem::path tile(path);
    return (tile.parent_path() / ("." + tile.filename().string() + ".http")).string();
}

// Header values travel on one line; anything else is not a validator.
bool isHeaderValue(const std::string &value)
{
    return value.size() <= 1024 && value.find_first_of("\r\n") == std::string::npos;
}

} // namespace

TileValidators readTileValidators(const std::string &path)
{
    TileValidators v;
    std::ifstream in(validatorsPath(path), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("ETag: "))
            v.etag = line.substr(6);
        else if (line.starts_with("Last-Modified: "))
            v.lastModified = line.substr(15);
    }
    return v;
}

void writeTileValidators(const std::string &path, const TileValidators &validators)
{
    const std::string file = validatorsPath(path);
    if (validators.empty() || !isHeaderValue(validators.etag) || !isHeaderValue(validators.lastModified)) {
        ::unlink(file.c_str());
        return;
    }
    std::string text;
    if (!validators.etag.empty())
        text += "ETag: " + validators.etag + "\n";
    if (!validators.lastModified.empty())
        text += "Last-Modified: " + validators.lastModified + "\n";
    // Not flushed: a validator lost in a crash costs one unconditional request.
    if (!writeTileFile(file, reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                       static_cast<int64_t>(std::time(nullptr)), false))
        ::unlink(file.c_str());
}

} // namespace tilnova
