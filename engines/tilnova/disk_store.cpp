/*
 * Keeps tiles as files in a per-source tree. Every access goes through TileFolder, which opens the
 * Z and x folders one step at a time by descriptor, without following links, and then works by
 * name relative to that descriptor. Reads open regular files only. Writes go to a fresh hidden
 * file that is renamed over the tile, and undecodable tiles are renamed aside. HTTP validators
 * live in a hidden sibling file, written through the same path without flushing.
 */
#include "disk_store.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tilnova {

// The folder "/c/osm" with webZoom 3, x 5, y 2 and extension "png" gives "/c/osm/3/5/2.png".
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

namespace {

// A tile's folder, <source>/<Z>/<x>, held open. The source folder is the
// user's and is followed; Z and x are the cache's own and are opened
// without following symlinks: one found there is removed and, when
// writing, replaced by a real folder (0700), so nothing is ever read or
// written outside the cache through it.
class TileFolder {
public:
    // Splits the path into file name, x folder, Z folder and root. A path missing any of the first
    // three leaves the descriptor at -1, so ok() is false. An empty root means the current folder.
    TileFolder(const std::string &path, bool create)
    {
        const std::filesystem::path tile(path);
        m_name = tile.filename().string();
        const std::filesystem::path xDir = tile.parent_path();
        const std::filesystem::path zDir = xDir.parent_path();
        const std::filesystem::path root = zDir.parent_path();
        if (m_name.empty() || xDir.filename().empty() || zDir.filename().empty())
            return;
        const std::string rootText = root.empty() ? std::string(".") : root.string();
        // When writing, a missing root is created and set to 0700. A root that already exists is
        // left as it is.
        if (create) {
            std::error_code ec;
            if (!std::filesystem::is_directory(rootText, ec)) {
                std::filesystem::create_directories(rootText, ec);
                ::chmod(rootText.c_str(), 0700);
            }
        }
        // Each parent descriptor is closed once its child is open; only the x folder stays open.
        const int rootFd = ::open(rootText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0)
            return;
        const int zFd = openChild(rootFd, zDir.filename().string(), create);
        ::close(rootFd);
        if (zFd < 0)
            return;
        m_fd = openChild(zFd, xDir.filename().string(), create);
        ::close(zFd);
    }
    ~TileFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TileFolder(const TileFolder &) = delete;
    TileFolder &operator=(const TileFolder &) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string &name() const { return m_name; }

    // The file `name` in this folder, opened for reading only when it is a
    // regular file and not a symlink.
    int openRegular(const std::string &name) const
    {
        if (m_fd < 0)
            return -1;
        // O_NONBLOCK keeps the open from waiting on a FIFO before fstat rejects it. O_NOFOLLOW
        // makes a link at the name fail to open.
        const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return -1;
        struct stat st { };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    // Without create, a link or a missing folder simply gives -1. With create, a link at the name
    // is removed and replaced by a new 0700 folder. EEXIST is accepted, so a folder made meanwhile
    // by another thread or process is still opened.
    static int openChild(int parent, const std::string &name, bool create)
    {
        if (name == "." || name == "..")
            return -1;
        int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || !create)
            return fd;
        struct stat st { };
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISLNK(st.st_mode))
                return -1; // a file where a folder belongs: left as it is
            ::unlinkat(parent, name.c_str(), 0); // a symlink is replaced, never followed
        }
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    int m_fd = -1;
    std::string m_name;
};

// Reads exactly size bytes, retrying after EINTR. End of file or an error before that gives
// nullopt, for example when the file shrank after it was measured.
std::optional<std::vector<unsigned char>> readAll(int fd, size_t size)
{
    std::vector<unsigned char> bytes(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done != size)
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<TileFile> readTileFile(const std::string &path, int64_t maxBytes, bool *empty)
{
    if (empty)
        *empty = false;
    const TileFolder folder(path, false);
    const int fd = folder.openRegular(folder.name());
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    // Sizes of zero, below zero, or above maxBytes are refused before any allocation.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > maxBytes) {
        if (empty)
            *empty = st.st_size == 0;
        ::close(fd);
        return std::nullopt;
    }
    TileFile file;
    file.modified = st.st_mtim.tv_sec;
    auto bytes = readAll(fd, static_cast<size_t>(st.st_size));
    ::close(fd);
    if (!bytes)
        return std::nullopt;
    file.bytes = std::move(*bytes);
    return file;
}

bool writeTileFile(const std::string &path, const unsigned char *data, size_t size, int64_t modified, bool durable)
{
    const TileFolder folder(path, true);
    if (!folder.ok())
        return false;
    // A fresh name beside the target, created here and never a link.
    std::string temp;
    int fd = -1;
    // A hidden name made from the tile name, the process id and an atomic counter shared by all
    // threads. O_EXCL refuses an existing file or link with that name, and up to 16 names are
    // tried on EEXIST. Any other error gives up.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        static std::atomic<unsigned> serial{0};
        temp = "." + folder.name() + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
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
    // The mode is set to 0600 whatever the umask. The access and modification times are both set
    // to modified, and a failed close also counts as a failure.
    ok = ok && ::fchmod(fd, 0600) == 0 && (!durable || ::fdatasync(fd) == 0);
    if (ok) {
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ok = ::futimens(fd, times) == 0;
    }
    ok = ::close(fd) == 0 && ok;
    // The rename replaces whatever has the name, a symlink included, and
    // never writes through it.
    ok = ok && ::renameat(folder.fd(), temp.c_str(), folder.fd(), folder.name().c_str()) == 0;
    if (!ok)
        ::unlinkat(folder.fd(), temp.c_str(), 0);
    return ok;
}

std::optional<TileFileInfo> statTileFile(const std::string &path)
{
    const TileFolder folder(path, false);
    struct stat st { };
    // Measured without following a link. Anything other than a regular file counts as absent.
    if (!folder.ok() || ::fstatat(folder.fd(), folder.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return TileFileInfo{st.st_size, st.st_mtim.tv_sec};
}

bool setAsideTileFile(const std::string &path)
{
    const TileFolder folder(path, false);
    // The rename replaces an earlier "<name>.corrupt" of the same tile.
    return folder.ok() &&
        ::renameat(folder.fd(), folder.name().c_str(), folder.fd(), (folder.name() + ".corrupt").c_str()) == 0;
}

bool touchTileFile(const std::string &path, int64_t modified)
{
    // Only a regular file of the cache; a symlink's target is never touched.
    const TileFolder folder(path, false);
    const int fd = folder.openRegular(folder.name());
    if (fd < 0)
        return false;
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    const bool ok = ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

namespace {

// "/c/3/5/2.png" gives "/c/3/5/.2.png.http".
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
    const std::string file = validatorsPath(path);
    const TileFolder folder(file, false);
    const int fd = folder.openRegular(folder.name());
    if (fd < 0)
        return v;
    struct stat st { };
    std::optional<std::vector<unsigned char>> bytes;
    // Files over 4096 bytes are ignored, as are empty and missing ones, giving empty validators.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= 4096)
        bytes = readAll(fd, static_cast<size_t>(st.st_size));
    ::close(fd);
    if (!bytes)
        return v;
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    std::string line;
    // Unknown lines are skipped. A repeated header keeps its last value.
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
    // Empty validators, or a value too long or holding a line break, remove the file, so it never
    // holds a value that would break its one-line format.
    if (validators.empty() || !isHeaderValue(validators.etag) || !isHeaderValue(validators.lastModified)) {
        const TileFolder folder(file, false);
        if (folder.ok())
            ::unlinkat(folder.fd(), folder.name().c_str(), 0);
        return;
    }
    std::string text;
    if (!validators.etag.empty())
        text += "ETag: " + validators.etag + "\n";
    if (!validators.lastModified.empty())
        text += "Last-Modified: " + validators.lastModified + "\n";
    // Not flushed: a validator lost in a crash costs one unconditional request.
    if (!writeTileFile(file, reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                       static_cast<int64_t>(std::time(nullptr)), false)) {
        // After a failed write the old file is removed, so the tile has no validators rather than
        // out-of-date ones.
        const TileFolder folder(file, false);
        if (folder.ok())
            ::unlinkat(folder.fd(), folder.name().c_str(), 0);
    }
}

} // namespace tilnova
