/*
 * Runs the test helpers. TempDir makes a unique folder with mkdtemp and deletes it, with
 * everything under it, when destroyed. writeTile and writeText create parent folders before
 * writing. TileServer spawns the Python tile server with its stdout on a pipe, reads the port from
 * the first line the server prints, and on destruction signals and reaps it; stats() asks that
 * server for its counters over a connection of its own. Tilnova binds the five exported functions
 * of one dlopen'd library copy, and draw hands a Picture's bitmap to DrawFromCashe.
 */
#include "tests/support/tilnova_harness.h"

#include <QImage>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tilnova_test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX inside this buffer, so the string itself becomes the
    // folder's path; if that fails the test process aborts instead of running without a folder.
    std::string pattern = (fs::temp_directory_path() / "tilnova-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that is already gone is
    // ignored.
    fs::remove_all(m_path, ec);
}

void writeTile(const std::string &path, uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br, const char *format)
{
    fs::create_directories(fs::path(path).parent_path());
    // Quarters split at 128 on each axis: pixel (130, 10) gets tr and pixel (10, 200) gets bl.
    QImage image(256, 256, QImage::Format_ARGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image.setPixel(x, y, y < 128 ? (x < 128 ? tl : tr) : (x < 128 ? bl : br));
    // The format argument, not the file's extension, picks the encoder; quality 100 applies to
    // JPEG.
    if (!image.save(QString::fromStdString(path), format, 100))
        std::abort();
}

void writeText(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream writes and closes at the end of this statement; binary mode keeps
    // "\r\n" byte for byte.
    std::ofstream(path, std::ios::binary) << text;
}

namespace {

// The server's validators kept beside a cached tile (".<name>.http").
bool isValidatorsFile(const fs::path &path)
{
    const std::string name = path.filename().string();
    // For the tile "6.png" its validators file is ".6.png.http".
    return name.starts_with('.') && name.ends_with(".http");
}

} // namespace

std::vector<std::string> filesUnder(const std::string &folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    // A missing folder gives an empty list rather than an exception from the iterator.
    if (!fs::exists(folder, ec))
        return files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !isValidatorsFile(entry.path()))
            files.push_back(fs::relative(entry.path(), folder).string());
    return files;
}

TileServer::TileServer(const std::string &root, const std::string &extra)
{
    // Any early return leaves m_port at 0, so running() reports false.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes stdout and its read end is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args{TILNOVA_PYTHON, TILNOVA_SERVER_SCRIPT, "--root", root};
    if (!extra.empty()) {
        args.push_back("--extra");
        args.push_back(extra);
    }
    // argv points into the strings of args, so args must stay alive until posix_spawn returns.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, TILNOVA_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        // With m_pid at -1 the destructor sends no signal.
        m_pid = -1;
        ::close(pipeFds[0]);
        return;
    }
    FILE *out = ::fdopen(pipeFds[0], "r");
    char line[64] = {};
    // Blocks until the server prints its first line; only a line of the form "PORT <n>" sets the
    // port.
    if (out && std::fgets(line, sizeof line, out))
        std::sscanf(line, "PORT %d", &m_port);
    if (out)
        std::fclose(out);
}

TileServer::~TileServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // waitpid is retried when a signal interrupts it, so the child is always reaped.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    }
}

std::map<std::string, long> TileServer::stats() const
{
    std::map<std::string, long> counts;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket or connect returns an empty map, as does a short write below.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return counts;
    }
    // "Connection: close" makes the server end the stream, which is what ends the read loop.
    const std::string request = "GET /stats HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) {
        ::close(fd);
        return counts;
    }
    std::string reply;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, size_t(n));
    ::close(fd);
    // The body after the blank line is read as whitespace-separated name and number pairs, e.g.
    // "requests 12".
    std::istringstream body(reply.substr(std::min(reply.size(), reply.find("\r\n\r\n") + 4)));
    std::string name;
    long value = 0;
    // Parsing stops at the first pair that does not read; a repeated name keeps its last value.
    while (body >> name >> value)
        counts[name] = value;
    return counts;
}

bool Tilnova::bind(const std::string &libraryPath, std::string *error)
{
    // RTLD_NOW resolves every symbol now, so an unresolvable dependency fails here; RTLD_LOCAL
    // keeps each copy's symbols to itself.
    handle = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = ::dlerror();
        return false;
    }
    loadSettings = reinterpret_cast<TnLoadSettingsFn>(::dlsym(handle, "LoadSettings"));
    drawFromCashe = reinterpret_cast<TnDrawFromCasheFn>(::dlsym(handle, "DrawFromCashe"));
    downloadToCashe = reinterpret_cast<TnDownloadToCasheFn>(::dlsym(handle, "DownloadToCashe"));
    coordsTransform = reinterpret_cast<TnCoordsTransformFn>(::dlsym(handle, "CoordsTransform"));
    coordsTransformInv = reinterpret_cast<TnCoordsTransformInvFn>(::dlsym(handle, "CoordsTransformInv"));
    // True only when all five symbols are found; on failure the handle stays open until unload.
    const bool ok = loadSettings && drawFromCashe && downloadToCashe && coordsTransform && coordsTransformInv;
    if (!ok && error)
        *error = "a function is not exported";
    return ok;
}

void Tilnova::unload()
{
    // Resetting every member to null lets bind run again and makes a second unload harmless.
    if (handle)
        ::dlclose(handle);
    *this = Tilnova{};
}

std::string builtLibraryPath()
{
    return std::string(TILNOVA_BIN_DIR) + "/" + TILNOVA_LIBRARY_FILE;
}

std::string installLibraryCopy(const std::string &folder, const std::string &ini)
{
    fs::create_directories(folder);
    const fs::path copy = fs::path(folder) / TILNOVA_LIBRARY_FILE;
    // overwrite_existing lets the same folder be installed into again; copy_file throws if the
    // copy fails.
    fs::copy_file(builtLibraryPath(), copy, fs::copy_options::overwrite_existing);
    writeText((fs::path(folder) / "Tilnova.ini").string(), ini);
    return copy.string();
}

Picture::Picture(int w, int h)
    : width(w)
    , height(h)
    , pixels(size_t(w) * size_t(h), 0xFF123456u)
    , bitmap{reinterpret_cast<uint8_t *>(pixels.data()), w, h, w * 4}
{
}

TileRequestList draw(const Tilnova &t, Picture &picture, int cx, int cy, int zoom, int source, const int32_t *stop)
{
    // The engine fills this zeroed list; the caller must clear it.
    TileRequestList list{nullptr, 0, 0};
    int32_t unused = 0;
    const int32_t noStop = 0;
    t.drawFromCashe(&picture.bitmap, cx, cy, picture.width, picture.height, zoom, 0, source, 0, 0, nullptr, &list,
                    &unused, nullptr, stop ? stop : &noStop);
    return list;
}

} // namespace tilnova_test
