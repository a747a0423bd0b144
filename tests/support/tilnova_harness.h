// Helpers of the Tilnova tests: temporary folders, tile files, the loopback
// tile server, and the engine library loaded by name as the program loads it.
#pragma once

#include "engines/engine_abi.h"

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tilnova_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// A 256 x 256 PNG (or JPEG) tile: each quarter has its own colour
// (0xAARRGGBB): top-left, top-right, bottom-left, bottom-right.
void writeTile(const std::string &path, uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br, const char *format = "PNG");
void writeText(const std::string &path, const std::string &text);
// Files under folder, without the hidden files of server validators.
std::vector<std::string> filesUnder(const std::string &folder);

// tile_server.py on 127.0.0.1, stopped by the destructor.
class TileServer {
public:
    TileServer(const std::string &root, const std::string &extra = {});
    ~TileServer();
    TileServer(const TileServer &) = delete;
    TileServer &operator=(const TileServer &) = delete;
    bool running() const { return m_port > 0; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The server's counts (see tile_server.py: requests, connections,
    // max_active, conditional, not_modified), read over a connection of its own.
    std::map<std::string, long> stats() const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// The five entry points of one loaded copy of the library.
struct Tilnova {
    void *handle = nullptr;
    TnLoadSettingsFn loadSettings = nullptr;
    TnDrawFromCasheFn drawFromCashe = nullptr;
    TnDownloadToCasheFn downloadToCashe = nullptr;
    TnCoordsTransformFn coordsTransform = nullptr;
    TnCoordsTransformInvFn coordsTransformInv = nullptr;

    bool bind(const std::string &libraryPath, std::string *error);
    void unload();
};

// The built library in the build's bin folder.
std::string builtLibraryPath();

// Copies the built library into folder and writes Tilnova.ini beside it, so
// the copy reads its own settings; returns the copy's path.
std::string installLibraryCopy(const std::string &folder, const std::string &ini);

// A caller-owned bitmap.
struct Picture {
    int width;
    int height;
    std::vector<uint32_t> pixels;
    EngineBitmap bitmap;

    Picture(int w, int h);
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// One DrawFromCashe call; the returned list must be cleared by the caller.
TileRequestList draw(const Tilnova &t, Picture &picture, int cx, int cy, int zoom, int source,
                     const int32_t *stop = nullptr);

} // namespace tilnova_test
