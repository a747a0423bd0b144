// The engine as the program uses it: loaded by file name, bound by the
// exported names, drawing from a cache folder and fetching from a real HTTP
// server on 127.0.0.1.
#include "tests/support/tilnova_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace tilnova_test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu,
                   kBlack = 0xFF000000u, kYellow = 0xFFFFFF00u;
// The colour the engine paints where no tile, cached or enlarged from a lower zoom, covers a
// pixel. Several tests compare pixels against it.
constexpr uint32_t kBackground = 0xFFE4E2DEu;

// The values are the source numbers the engine takes. SetUp writes a "[source n]" section with the
// same number for each configured source. NoServer (6) gets no section. OfflineTree (12) gets a
// folder instead of a URL, and only when the shared data exists.
enum Source {
    Forbidden = 1,
    NotFound = 2,
    ServerError = 3,
    Tiles = 4,
    Stall = 5,
    NoServer = 6,
    NotImage = 7,
    Ellipsoidal = 8,
    Redirect = 9,
    AgentCheck = 10,
    TooBig = 11,
    OfflineTree = 12,
    SlowBody = 13,
    Tms = 14,
    NaturalEarth = 15,
};

// Tree of real tiles from the build's shared data. SetUp serves it over HTTP, and source 12 reads
// it directly. Tests that need it skip when it is absent.
std::string naturalEarthFolder()
{
    return std::string(TILNOVA_SHARED_DATA) + "/tiles/natural_earth";
}

// One tile request reduced to comparable values: x and y come from value1 and value2, and done is
// the engine's flag for a usable cached tile. The defaulted == lets whole lists be compared in
// order.
struct Tile {
    int x, y;
    int32_t done;
    friend bool operator==(const Tile &, const Tile &) = default;
};

// Copies the list in the engine's order, so equality checks also verify the order in which tiles
// were listed.
std::vector<Tile> tilesOf(const TileRequestList &list)
{
    std::vector<Tile> tiles;
    for (int i = 0; i < list.count; ++i)
        tiles.push_back({list.items[i]->value1, list.items[i]->value2, list.items[i]->done});
    return tiles;
}

// Binding to port 0 makes the kernel pick a free loopback port, and getsockname reads it back. The
// socket is closed before returning, so nothing listens on the returned port.
int unusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Each test gets a fresh temporary folder, a loopback tile server and a private copy of the
// library, so cache files and in-memory state never carry between tests.
class TilnovaEngine : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<TileServer> server;
    Tilnova lib;

    std::string cache() const { return dir.path() + "/cache"; }
    std::string served() const { return dir.path() + "/served"; }
    // Cache files live under the source's folder by zoom minus one, then x, then y. For example,
    // zoom 3 tile (1,1) of Tiles is "<cache>/OpenStreet/2/1/1.png".
    std::string folderOf(const std::string &name) const { return cache() + "/" + name; }

    // The order matters: the server must be running before its base URL is written into the
    // settings, and the settings must exist before the library copy is bound and loadSettings
    // reads them.
    void SetUp() override
    {
        fs::create_directories(served());
        // An empty path tells the server there is no real tile tree to serve under /ne.
        const std::string ne = fs::exists(naturalEarthFolder()) ? naturalEarthFolder() : std::string();
        server = std::make_unique<TileServer>(served(), ne);
        ASSERT_TRUE(server->running()) << "the loopback tile server did not start";
        const std::string b = server->base();
        // The 16 MB memory cache is small enough that TwoThreadsDrawAtOnce evicts tiles.
        // max_tile_kb caps the body size that TooBig exceeds. The 30 s total timeout is far longer
        // than StopFlagEndsAStalledDownloadPromptly allows, so only the stop flag can end those
        // downloads in time.
        std::string ini = "# written by the test\n[cache]\nfolder = " + cache() +
            "\nmemory_mb = 16\n[network]\nconnect_timeout_ms = 3000\ntotal_timeout_ms = 30000\n"
            "max_tile_kb = 1024\n";
        auto source = [&](int n, const std::string &url) {
            ini += "[source " + std::to_string(n) + "]\nurl = " + url + "\n";
        };
        // The {z} placeholder takes the zoom minus one. A zoom 3 request for tile (1,1) fetches
        // /tiles/2/1/1.png, which is why tests put served tiles under served()/2/...
        source(Forbidden, b + "/status/403/{z}/{x}/{y}");
        source(NotFound, b + "/status/404/{z}/{x}/{y}");
        source(ServerError, b + "/status/500/{z}/{x}/{y}");
        source(Tiles, b + "/tiles/{z}/{x}/{y}.png");
        source(Stall, b + "/stall/{z}/{x}/{y}");
        source(NotImage, b + "/text/{z}/{x}/{y}");
        // Ellipsoidal uses the same URL as Tiles, so the only difference the tests can observe
        // between them is the projection used by coordsTransform.
        source(Ellipsoidal, b + "/tiles/{z}/{x}/{y}.png");
        source(Redirect, b + "/redirect/{z}/{x}/{y}.png");
        source(AgentCheck, b + "/ua/{z}/{x}/{y}.png");
        source(TooBig, b + "/big/{z}/{x}/{y}");
        source(SlowBody, b + "/slow/{z}/{x}/{y}.png");
        // {ty} is the row counted from the bottom. TmsSourcesAskForTheFlippedRow checks that zoom
        // 3 row 0 becomes row 3.
        source(Tms, b + "/tiles/tms/{z}/{x}/{ty}.png");
        source(NaturalEarth, b + "/ne/{z}/{x}/{y}.png");
        // Source 12 reads tiles straight from the tree folder, so no HTTP request is involved.
        if (!ne.empty())
            ini += "[source 12]\nfolder = " + ne + "\nextension = png\n";
        std::string error;
        // The copy's folder also holds the settings file. Later tests overwrite
        // dir/lib/Tilnova.ini and call loadSettings to switch configuration without rebinding.
        ASSERT_TRUE(lib.bind(installLibraryCopy(dir.path() + "/lib", ini), &error)) << error;
        ASSERT_EQ(lib.loadSettings(), 1);
    }

    // The library is unloaded while the server still runs, so any connection it holds is closed
    // before the server shuts down.
    void TearDown() override
    {
        lib.unload();
        server.reset();
    }

    // A null block means no request record from a draw goes with the call. When the caller gives
    // no stop flag, a local zero flag is used, so the download runs to completion.
    int32_t download(int source, int zoom, int x, int y, const int32_t *stop = nullptr)
    {
        const int32_t noStop = 0;
        return lib.downloadToCashe(nullptr, source, zoom, x, y, stop ? stop : &noStop);
    }
};

// Binds the library as built, not the per-test copy. The expected loadSettings result depends on
// whether a Tilnova.ini sits beside it.
TEST(TilnovaLibrary, LoadsByNameFromTheProgramFolder)
{
    Tilnova lib;
    std::string error;
    ASSERT_TRUE(lib.bind(builtLibraryPath(), &error)) << error;
    const bool hasFile = fs::exists(fs::path(builtLibraryPath()).parent_path() / "Tilnova.ini");
    EXPECT_EQ(lib.loadSettings(), hasFile ? 1 : 0);
    // Source 6 has no default server, so nothing here touches the network.
    Picture picture(300, 200);
    // Zoom 4 is a 2048-pixel world. A 300x200 view centred on (1000, 1000) starts at world (850,
    // 900), spanning tile columns 3..4 and rows 3..4: four tiles.
    TileRequestList list = draw(lib, picture, 1000, 1000, 4, NoServer);
    EXPECT_EQ(list.count, 4);
    int32_t noStop = 0;
    EXPECT_EQ(
        lib.downloadToCashe(list.items[0]->block, NoServer, 4, list.items[0]->value1, list.items[0]->value2, &noStop),
        TILNOVA_ERROR_NO_SERVER);
    tileRequestListClear(&list);
    lib.unload();
}

// A draw with nothing to stop it returns all eight tiles of the view. Only the two fresh cached
// tiles are marked done, and two draws of the same view list the tiles in the same order.
TEST_F(TilnovaEngine, ListsCachedAndMissingTilesInAStableOrder)
{
    writeTile(folderOf("OpenStreet") + "/2/1/1.png", kRed, kGreen, kBlue, kWhite);
    writeTile(folderOf("OpenStreet") + "/2/2/2.png", kBlack, kBlack, kYellow, kYellow);
    // Zoom 3: a 1024-pixel world. The view's top-left is world pixel (212, 312).
    Picture picture(600, 400);
    TileRequestList first = draw(lib, picture, 512, 512, 3, Tiles);
    TileRequestList second = draw(lib, picture, 512, 512, 3, Tiles);
    const auto tiles = tilesOf(first);
    EXPECT_EQ(tiles, tilesOf(second));
    // Columns run from 212/256 = 0 to 811/256 = 3 and rows from 312/256 = 1 to 711/256 = 2, which
    // gives 4 x 2 tiles.
    ASSERT_EQ(tiles.size(), 8u);
    std::set<std::pair<int, int>> seen;
    for (const Tile &t : tiles) {
        seen.insert({t.x, t.y});
        // Cached zoom 3 tiles are stored in folder 2, so the files written above are tiles (1,1)
        // and (2,2).
        const bool cached = (t.x == 1 && t.y == 1) || (t.x == 2 && t.y == 2);
        EXPECT_EQ(t.done, cached ? 1 : 0) << t.x << "," << t.y;
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(*seen.begin(), std::make_pair(0, 1));
    EXPECT_EQ(*seen.rbegin(), std::make_pair(3, 2));
    // The four tiles around the centre come first, then the outer column pairs.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(tiles[size_t(i)].x == 1 || tiles[size_t(i)].x == 2) << i;

    EXPECT_EQ(picture.at(100, 30), kRed); // world (312, 342): tile (1,1), top-left quarter
    EXPECT_EQ(picture.at(250, 150), kWhite); // world (462, 462): its bottom-right quarter
    EXPECT_EQ(picture.at(350, 300), kBlack); // world (562, 612): tile (2,2), top half
    EXPECT_EQ(picture.at(350, 350), kYellow); // world (562, 662): its bottom half
    EXPECT_EQ(picture.at(10, 30), kBackground); // tile (0,1), not cached
    EXPECT_EQ(picture.at(599, 399), kBackground); // tile (3,2), not cached
    tileRequestListClear(&first);
    tileRequestListClear(&second);
}

// With the stop flag already set, the draw still lists every tile and still checks the cache. The
// fresh tile (1,1) is done. The 31-day-old tile (2,1) and the empty file (1,2) are not. No tile is
// decoded, so the picture shows only background.
TEST_F(TilnovaEngine, AStoppedDrawListsTheViewAndCallsDoneOnlyWhatItChecked)
{
    writeTile(folderOf("OpenStreet") + "/2/1/1.png", kRed, kRed, kRed, kRed);
    const std::string stale = folderOf("OpenStreet") + "/2/2/1.png";
    writeTile(stale, kRed, kRed, kRed, kRed);
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
    writeText(folderOf("OpenStreet") + "/2/1/2.png", ""); // empty
    Picture picture(600, 400);
    const int32_t stop = 1;
    TileRequestList list = draw(lib, picture, 512, 512, 3, Tiles, &stop);
    ASSERT_EQ(list.count, 8);
    for (const Tile &t : tilesOf(list))
        EXPECT_EQ(t.done, t.x == 1 && t.y == 1 ? 1 : 0) << t.x << "," << t.y;
    EXPECT_EQ(picture.at(100, 30), kBackground); // nothing decoded
    tileRequestListClear(&list);
}

TEST_F(TilnovaEngine, TheBackgroundShowsWhereNoTileCovers)
{
    // Zoom 2: a 512-pixel world in a larger view. Tile (0,0) is opaque,
    // (1,0) has a transparent quarter, (0,1) is missing, (1,1) is cached.
    writeTile(folderOf("OpenStreet") + "/1/0/0.png", kRed, kRed, kRed, kRed);
    // The first colour is fully transparent, so the background must show through that quarter of
    // tile (1,0).
    writeTile(folderOf("OpenStreet") + "/1/1/0.png", 0x00000000u, kGreen, kGreen, kGreen);
    writeTile(folderOf("OpenStreet") + "/1/1/1.png", kBlue, kBlue, kBlue, kBlue);
    // Both passes must paint every pixel. When the draw is stopped, tiles are skipped but the
    // background is still painted.
    for (const int32_t stop : {0, 1}) {
        SCOPED_TRACE(stop);
        // Zoom 2 is a 512-pixel world centred on (256, 256), so the 700x600 view's top-left is at
        // (256 - 350, 256 - 300).
        Picture picture(700, 600); // top-left world (-94, -44)
        TileRequestList list = draw(lib, picture, 256, 256, 2, Tiles, &stop);
        EXPECT_EQ(list.count, 4);
        tileRequestListClear(&list);
        // Every pixel is drawn: by a tile or with the background.
        EXPECT_EQ(std::count(picture.pixels.begin(), picture.pixels.end(), 0xFF123456u), 0);
        EXPECT_EQ(picture.at(10, 10), kBackground); // beyond the world
        EXPECT_EQ(picture.at(690, 590), kBackground); // beyond the world
        EXPECT_EQ(picture.at(94 + 10, 44 + 300), kBackground); // tile (0,1), missing
        if (!stop) {
            EXPECT_EQ(picture.at(94 + 10, 44 + 10), kRed);
            // World (266, 10) lies at (10, 10) inside tile (1,0), which is in its transparent
            // top-left quarter.
            EXPECT_EQ(picture.at(94 + 266, 44 + 10), kBackground); // under the transparent quarter
            EXPECT_EQ(picture.at(94 + 400, 44 + 10), kGreen);
            EXPECT_EQ(picture.at(94 + 300, 44 + 300), kBlue);
        }
    }
}

// At zoom 1 only tile (0,0) exists. Columns and rows outside 0..0 that the view overlaps are not
// listed at all.
TEST_F(TilnovaEngine, ViewOverTheWorldEdgeListsOnlyRealTiles)
{
    // Zoom 1: one tile; the view is far larger than the world.
    writeTile(folderOf("OpenStreet") + "/0/0/0.png", kRed, kGreen, kBlue, kWhite);
    Picture picture(1000, 700);
    TileRequestList list = draw(lib, picture, 128, 128, 1, Tiles);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(tilesOf(list)[0], (Tile{0, 0, 1}));
    // The view's top-left is world (128 - 500, 128 - 350), so this pixel is world (5, 5) in the
    // red quarter.
    EXPECT_EQ(picture.at(500 - 128 + 5, 350 - 128 + 5), kRed);
    EXPECT_EQ(picture.at(5, 5), kBackground);
    tileRequestListClear(&list);
}

// No zoom 3 tile is cached, so every request stays not done. The pixels come from lower-zoom
// cached tiles, scaled up.
TEST_F(TilnovaEngine, MissingTilesShowTheNearestLowerZoomTileEnlarged)
{
    // Only zoom 2's top-left tile (world 0..511 at zoom 2) is cached.
    writeTile(folderOf("OpenStreet") + "/1/0/0.png", kRed, kGreen, kBlue, kWhite);
    Picture picture(200, 200);
    // The zoom 2 tile (0,0) covers zoom 3 world pixels 0..511. Each 128-pixel quarter of it is
    // enlarged to fill one 256-pixel zoom 3 tile.
    TileRequestList list = draw(lib, picture, 300, 300, 3, Tiles); // top-left world (200, 200)
    for (const Tile &t : tilesOf(list))
        EXPECT_EQ(t.done, 0);
    EXPECT_EQ(picture.at(10, 10), kRed); // world (210, 210): tile (0,0) = parent's top-left quarter
    EXPECT_EQ(picture.at(100, 10), kGreen); // world (300, 210): tile (1,0)
    EXPECT_EQ(picture.at(10, 100), kBlue); // world (210, 300): tile (0,1)
    EXPECT_EQ(picture.at(100, 100), kWhite);
    tileRequestListClear(&list);

    // Two levels up: zoom 1's single tile stands in at zoom 3.
    fs::remove_all(folderOf("OpenStreet"));
    writeTile(folderOf("OpenStreet") + "/0/0/0.png", kYellow, kBlack, kBlack, kBlack);
    // Reloading settings empties the memory cache. Otherwise the removed zoom 2 tile, already
    // decoded, could still be drawn.
    ASSERT_EQ(lib.loadSettings(), 1); // forget the tiles decoded so far
    Picture lower(100, 100);
    list = draw(lib, lower, 50, 50, 3, Tiles);
    EXPECT_EQ(lower.at(10, 10), kYellow);
    // A zoom 1 tile scaled four times has 512-pixel quarters, so world (0..511, 0..511) is all the
    // yellow quarter.
    EXPECT_EQ(lower.at(99, 99), kYellow); // world (99, 99) of 1024 is in the top-left quarter
    tileRequestListClear(&list);
}

// The view spans tiles x 1..2 and y 1..2. Only the row y = 1 exists on the server, so those
// downloads return the HTTP status 200 and the others return 404. A redraw then shows the fetched
// tiles from the cache.
TEST_F(TilnovaEngine, DownloadsTheMissingTilesOfAView)
{
    writeTile(served() + "/2/1/1.png", kRed, kRed, kRed, kRed);
    // The green tile is sent as JPEG, so its decoded colour is only near pure green. That is why
    // it is checked with bounds instead of equality.
    writeTile(served() + "/2/2/1.png", kGreen, kGreen, kGreen, kGreen, "JPEG");
    Picture picture(400, 400);
    TileRequestList list = draw(lib, picture, 512, 512, 3, Tiles); // top-left world (312, 312)
    ASSERT_EQ(list.count, 4); // x 1..2, y 1..2
    const int32_t stop = 0;
    std::map<std::pair<int, int>, int32_t> status;
    for (int i = 0; i < list.count; ++i) {
        TileRequest *r = list.items[i];
        ASSERT_EQ(r->done, 0);
        status[{r->value1, r->value2}] = lib.downloadToCashe(r->block, Tiles, 3, r->value1, r->value2, &stop);
    }
    EXPECT_EQ((status[{1, 1}]), 200);
    EXPECT_EQ((status[{2, 1}]), 200);
    EXPECT_EQ((status[{1, 2}]), 404);
    EXPECT_EQ((status[{2, 2}]), 404);
    tileRequestListClear(&list);

    list = draw(lib, picture, 512, 512, 3, Tiles);
    for (const Tile &t : tilesOf(list))
        EXPECT_EQ(t.done, t.y == 1 ? 1 : 0) << t.x << "," << t.y;
    EXPECT_EQ(picture.at(50, 50), kRed);
    // Picture pixel (300, 50) is world (612, 362), inside tile (2,1).
    const uint32_t jpeg = picture.at(300, 50);
    EXPECT_LT(int((jpeg >> 16) & 0xFF), 16);
    EXPECT_GT(int((jpeg >> 8) & 0xFF), 239);
    EXPECT_EQ(picture.at(50, 300), kBackground);
    tileRequestListClear(&list);

    auto files = filesUnder(folderOf("OpenStreet"));
    std::sort(files.begin(), files.end());
    // Only successful downloads leave files, stored under zoom minus one like hand-written cache
    // tiles.
    EXPECT_EQ(files, (std::vector<std::string>{"2/1/1.png", "2/2/1.png"}));

    // A fresh copy of the library (cold memory) finds them on disk.
    lib.unload();
    // Rebinding the same copy starts with empty memory, so matching pixels prove the tiles are
    // read back from disk.
    ASSERT_TRUE(lib.bind(dir.path() + "/lib/" + TILNOVA_LIBRARY_FILE, nullptr));
    ASSERT_EQ(lib.loadSettings(), 1);
    Picture again(400, 400);
    list = draw(lib, again, 512, 512, 3, Tiles);
    EXPECT_EQ(again.pixels, picture.pixels);
    tileRequestListClear(&list);
}

// The download result is the HTTP status itself when the server answers with an error.
TEST_F(TilnovaEngine, HttpErrorsAreReturnedAndNothingIsCached)
{
    EXPECT_EQ(download(Forbidden, 3, 1, 1), 403);
    EXPECT_EQ(download(NotFound, 3, 1, 1), 404);
    EXPECT_EQ(download(ServerError, 3, 1, 1), 500);
    EXPECT_TRUE(filesUnder(cache()).empty());
}

// A 404 is remembered per tile. The second request for (5,6) returns 404 without reaching the
// server, even though the tile now exists there. A different tile, (5,5), is still requested.
// loadSettings clears that memory, so the third request gets 200.
TEST_F(TilnovaEngine, AMissingTileIsNotAskedForAgainAtOnce)
{
    EXPECT_EQ(download(Tiles, 4, 5, 6), 404);
    writeTile(served() + "/3/5/6.png", kRed, kRed, kRed, kRed);
    EXPECT_EQ(download(Tiles, 4, 5, 6), 404); // remembered, the server is not asked
    EXPECT_EQ(download(Tiles, 4, 5, 5), 404); // other tiles are asked for
    EXPECT_TRUE(filesUnder(cache()).empty());
    ASSERT_EQ(lib.loadSettings(), 1); // new settings forget the failures
    EXPECT_EQ(download(Tiles, 4, 5, 6), 200);
}

// A tile 31 days old is drawn but listed as not done, which marks it for refresh. The fresh
// neighbour is done.
TEST_F(TilnovaEngine, OldTilesAreShownAndListedForRefresh)
{
    const std::string old = folderOf("OpenStreet") + "/2/1/1.png";
    writeTile(old, kRed, kRed, kRed, kRed);
    writeTile(folderOf("OpenStreet") + "/2/2/1.png", kBlue, kBlue, kBlue, kBlue);
    const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(24 * 31);
    fs::last_write_time(old, aged);
    Picture picture(512, 256);
    // A 512x256 view centred on (512, 384) starts at world (256, 256) and covers exactly tiles
    // (1,1) and (2,1).
    TileRequestList list = draw(lib, picture, 512, 384, 3, Tiles); // tiles (1,1) and (2,1)
    EXPECT_EQ(tilesOf(list), (std::vector<Tile>{{1, 1, 0}, {2, 1, 1}}));
    EXPECT_EQ(picture.at(10, 10), kRed);
    tileRequestListClear(&list);

    // A refresh that fails keeps the old tile.
    EXPECT_EQ(download(Tiles, 3, 1, 1), 404);
    EXPECT_TRUE(fs::exists(old));

    // keep_days = 0: cached tiles never fall due.
    writeText(dir.path() + "/lib/Tilnova.ini", "[cache]\nfolder = " + cache() + "\nkeep_days = 0\n");
    ASSERT_EQ(lib.loadSettings(), 1);
    list = draw(lib, picture, 512, 384, 3, Tiles);
    EXPECT_EQ(tilesOf(list), (std::vector<Tile>{{1, 1, 1}, {2, 1, 1}}));
    tileRequestListClear(&list);
}

// Each of the three bodies is rejected with TILNOVA_ERROR_BAD_IMAGE rather than an HTTP status,
// and no file is written: a text body, one larger than max_tile_kb, and a cut-off image file.
TEST_F(TilnovaEngine, BodiesThatAreNotTilesAreNotCached)
{
    EXPECT_EQ(download(NotImage, 3, 1, 1), TILNOVA_ERROR_BAD_IMAGE);
    EXPECT_EQ(download(TooBig, 3, 1, 1), TILNOVA_ERROR_BAD_IMAGE);
    writeText(served() + "/2/0/0.png", std::string("\x89PNG\r\n\x1a\n truncated", 19));
    EXPECT_EQ(download(Tiles, 3, 0, 0), TILNOVA_ERROR_BAD_IMAGE);
    EXPECT_TRUE(filesUnder(cache()).empty());
}

// Both server routes hold the request open, either before answering or while sending the body.
// Only the stop flag, set from another thread after 300 ms, can end the download well before the
// 30 s total timeout.
TEST_F(TilnovaEngine, StopFlagEndsAStalledDownloadPromptly)
{
    for (int source : {int(Stall), int(SlowBody)}) {
        writeTile(served() + "/2/1/1.png", kRed, kRed, kRed, kRed);
        std::atomic<int32_t> stop{0};
        // The engine reads the flag through a plain int32_t pointer, which requires the atomic to
        // have the same size.
        static_assert(sizeof stop == sizeof(int32_t));
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.store(1);
        });
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = download(source, 3, 1, 1, reinterpret_cast<const int32_t *>(&stop));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        stopper.join();
        EXPECT_EQ(result, TILNOVA_ERROR_STOPPED) << source;
        // The server would hold the request for minutes; the total timeout is 30 s.
        EXPECT_LT(elapsed, std::chrono::seconds(5)) << source;
        // A stopped download writes no partial tile into the cache.
        EXPECT_TRUE(filesUnder(folderOf("OpenStreet")).empty());
    }
    // A flag already set before the call returns TILNOVA_ERROR_STOPPED even for a tile the server
    // would deliver.
    const int32_t already = 1;
    EXPECT_EQ(download(Tiles, 3, 1, 1, &already), TILNOVA_ERROR_STOPPED);
}

// The redirect route must be followed to the real tile for the download to return 200 and be
// cached. The /ua route's 200 is what shows the request identifies the program.
TEST_F(TilnovaEngine, FollowsRedirectsAndNamesTheProgramToTheServer)
{
    writeTile(served() + "/2/3/0.png", kBlue, kBlue, kBlue, kBlue);
    EXPECT_EQ(download(Redirect, 3, 3, 0), 200);
    EXPECT_TRUE(fs::exists(folderOf("YandexMap") + "/2/3/0.png"));
    EXPECT_EQ(download(AgentCheck, 3, 3, 0), 200);
    // The file extension comes from the source's own file type, even though the tile is served as
    // a .png path.
    EXPECT_TRUE(fs::exists(folderOf("YahooSat") + "/2/3/0.jpg")); // the source's file type
}

// At zoom 3, row y maps to row 3 - y counted from the bottom. XYZ row 3 asks for row 0, which is
// not served, so it returns 404. The cached file keeps the XYZ row.
TEST_F(TilnovaEngine, TmsSourcesAskForTheFlippedRow)
{
    // Zoom 3 has 4 rows: XYZ row 0 is TMS row 3.
    writeTile(served() + "/tms/2/1/3.png", kGreen, kGreen, kGreen, kGreen);
    EXPECT_EQ(download(Tms, 3, 1, 0), 200);
    EXPECT_TRUE(fs::exists(folderOf("Navitel") + "/2/1/0.png"));
    EXPECT_EQ(download(Tms, 3, 1, 3), 404);
}

TEST_F(TilnovaEngine, RejectsBadArgumentsAndReportsNetworkFailure)
{
    // Rejected cases: zoom 0 and 21, column 4 when zoom 3 has columns 0..3, row -1, and source
    // numbers 0 and 16 outside 1..15. An unconfigured source returns TILNOVA_ERROR_NO_SERVER
    // instead.
    EXPECT_EQ(download(Tiles, 0, 0, 0), TILNOVA_ERROR_ARGUMENT);
    EXPECT_EQ(download(Tiles, 21, 0, 0), TILNOVA_ERROR_ARGUMENT);
    EXPECT_EQ(download(Tiles, 3, 4, 0), TILNOVA_ERROR_ARGUMENT);
    EXPECT_EQ(download(Tiles, 3, 0, -1), TILNOVA_ERROR_ARGUMENT);
    EXPECT_EQ(download(0, 3, 0, 0), TILNOVA_ERROR_ARGUMENT);
    EXPECT_EQ(download(16, 3, 0, 0), TILNOVA_ERROR_ARGUMENT);
    EXPECT_EQ(download(NoServer, 3, 0, 0), TILNOVA_ERROR_NO_SERVER);

    // A request record of another tile does not match the arguments.
    Picture picture(10, 10);
    // A 10x10 view centred on (300, 300) at zoom 3 lies wholly inside tile (1,1), so the list has
    // one record.
    TileRequestList list = draw(lib, picture, 300, 300, 3, Tiles);
    ASSERT_EQ(list.count, 1);
    const int32_t stop = 0;
    // The record belongs to Tiles tile (1,1). Passing it with tile (0,0), or with another source,
    // is an argument error.
    EXPECT_EQ(lib.downloadToCashe(list.items[0]->block, Tiles, 3, 0, 0, &stop), TILNOVA_ERROR_ARGUMENT);
    EXPECT_EQ(lib.downloadToCashe(list.items[0]->block, Tms, 3, 1, 1, &stop), TILNOVA_ERROR_ARGUMENT);
    tileRequestListClear(&list);

    // Nothing listens on this port.
    const std::string ini = "[cache]\nfolder = " + cache() +
        "\n[source 4]\nurl = http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/{z}/{x}/{y}.png\n";
    writeText(dir.path() + "/lib/Tilnova.ini", ini);
    ASSERT_EQ(lib.loadSettings(), 1);
    EXPECT_EQ(download(Tiles, 3, 1, 1), TILNOVA_ERROR_NETWORK);
}

// Every tile gets a colour made from its x and y, so a tile drawn in the wrong place changes the
// picture. Each thread must reproduce the reference pictures and lists exactly.
TEST_F(TilnovaEngine, TwoThreadsDrawAtOnce)
{
    // Zoom 5: 16 x 16 tiles, more than the 16 MB memory cache holds, so the
    // threads also evict each other's tiles.
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            writeTile(folderOf("OpenStreet") + "/4/" + std::to_string(x) + "/" + std::to_string(y) + ".png",
                      0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8, kWhite, kBlack,
                      0xFF000000u | uint32_t(x * y));
    struct ViewAt {
        int cx, cy;
    };
    // At zoom 5 the world is 4096 pixels, so each centre keeps a 1920x1080 view inside it.
    const std::vector<ViewAt> views{{961, 541}, {2000, 1500}, {3100, 3500}, {1500, 2600}};
    std::vector<Picture> expected;
    std::vector<std::vector<Tile>> expectedLists;
    // References are drawn on one thread before any concurrency, so they do not depend on thread
    // timing.
    for (const ViewAt &v : views) {
        expected.emplace_back(1920, 1080);
        TileRequestList list = draw(lib, expected.back(), v.cx, v.cy, 5, Tiles);
        expectedLists.push_back(tilesOf(list));
        tileRequestListClear(&list);
    }
    std::atomic<int> mismatches{0};
    auto worker = [&](size_t offset) {
        Picture picture(1920, 1080);
        for (size_t round = 0; round < 12; ++round) {
            // Offsets 0 and 1 make the two threads draw different views in the same round.
            const size_t i = (round + offset) % views.size();
            TileRequestList list = draw(lib, picture, views[i].cx, views[i].cy, 5, Tiles);
            if (picture.pixels != expected[i].pixels || tilesOf(list) != expectedLists[i])
                ++mismatches;
            tileRequestListClear(&list);
        }
    };
    std::thread renderThread(worker, 0);
    std::thread windowThread(worker, 1);
    renderThread.join();
    windowThread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// coordsTransform maps latitude and longitude to world pixels at the zoom of the most recent draw,
// here 11. That world is 256 << 10 = 262144 pixels wide. For example, longitude 37.6173 gives
// (37.6173 + 180) / 360 * 262144 = 158464.08. Ellipsoidal keeps x but gives a different y.
TEST_F(TilnovaEngine, CoordinatesFollowTheZoomOfTheLastDrawAndTheSourceProjection)
{
    Picture picture(16, 16);
    TileRequestList list = draw(lib, picture, 100000, 100000, 11, Tiles);
    tileRequestListClear(&list);
    struct Vector {
        double lon, lat, x, y, xe, ye;
    };
    const Vector vectors[] = {
        {37.6173, 55.7558, 158464.081920, 81946.888056, 158464.081920, 82178.123238},
        {-73.9857, 40.7484, 77197.257387, 98526.901339, 77197.257387, 98709.384639},
        {151.2093, -33.8688, 241179.252053, 157310.583166, 241179.252053, 157154.823398},
    };
    for (const Vector &v : vectors) {
        double x = 0, y = 0;
        // Arguments come latitude first, then longitude.
        lib.coordsTransform(v.lat, v.lon, Tiles, &x, &y);
        EXPECT_NEAR(x, v.x, 1e-5);
        EXPECT_NEAR(y, v.y, 1e-5);
        lib.coordsTransform(v.lat, v.lon, Ellipsoidal, &x, &y);
        EXPECT_NEAR(x, v.xe, 1e-5);
        EXPECT_NEAR(y, v.ye, 1e-5);
    }
    struct Inverse {
        double x, y, lon, lat, late;
    };
    const Inverse inverses[] = {
        {158469, 81936, 37.624053955, 55.764213165, 55.942855071},
        {77200, 98560, -73.981933594, 40.713955826, 40.904233799},
        {241187, 157100, 151.219940186, -33.628341991, -33.805973011},
    };
    for (const Inverse &v : inverses) {
        double lat = 0, lon = 0;
        // The inverse returns latitude then longitude. Its longitudes match for both sources, and
        // only the latitude depends on the projection.
        lib.coordsTransformInv(v.x, v.y, Tiles, &lat, &lon);
        EXPECT_NEAR(lon, v.lon, 1e-9);
        EXPECT_NEAR(lat, v.lat, 1e-9);
        lib.coordsTransformInv(v.x, v.y, Ellipsoidal, &lat, &lon);
        EXPECT_NEAR(lon, v.lon, 1e-9);
        EXPECT_NEAR(lat, v.late, 1e-9);
    }
    // A draw at another zoom changes the scale of both functions.
    list = draw(lib, picture, 1000, 1000, 12, Tiles);
    tileRequestListClear(&list);
    double x = 0, y = 0, lat = 0, lon = 0;
    lib.coordsTransform(vectors[0].lat, vectors[0].lon, Tiles, &x, &y);
    EXPECT_NEAR(x, 2 * vectors[0].x, 2e-5);
    EXPECT_NEAR(y, 2 * vectors[0].y, 2e-5);
    lib.coordsTransformInv(2 * inverses[0].x, 2 * inverses[0].y, Tiles, &lat, &lon);
    EXPECT_NEAR(lat, inverses[0].lat, 1e-9);
}

// All 16 tiles of zoom 3 (tree level 2) are fetched from the /ne route and then drawn from the
// cache. Each must return 200, become done, and leave a file.
TEST_F(TilnovaEngine, FetchesAndDrawsTheRealNaturalEarthTiles)
{
    if (!fs::exists(naturalEarthFolder()))
        GTEST_SKIP() << "no " << naturalEarthFolder() << ": real tiles not available";
    // Zoom 3 is the tree's level 2: the whole 1024-pixel world in one view.
    Picture picture(1024, 1024);
    TileRequestList list = draw(lib, picture, 512, 512, 3, NaturalEarth);
    ASSERT_EQ(list.count, 16);
    const int32_t stop = 0;
    for (int i = 0; i < list.count; ++i) {
        TileRequest *r = list.items[i];
        EXPECT_EQ(lib.downloadToCashe(r->block, NaturalEarth, 3, r->value1, r->value2, &stop), 200);
    }
    tileRequestListClear(&list);
    list = draw(lib, picture, 512, 512, 3, NaturalEarth);
    for (const Tile &t : tilesOf(list))
        EXPECT_EQ(t.done, 1);
    tileRequestListClear(&list);
    const int backgroundPixels = int(std::count(picture.pixels.begin(), picture.pixels.end(), kBackground));
    // Real relief can match the background colour here and there, never in whole tiles.
    EXPECT_LT(backgroundPixels, int(picture.pixels.size() / 1000));
    EXPECT_EQ(filesUnder(folderOf("Visicom")).size(), 16u);
}

// Source 12 reads the tree in place. For zooms 1..5, every listed row must lie in 0..n-1 and be
// done, and the picture must be almost free of background.
TEST_F(TilnovaEngine, ReadsAnOfflineTileTreeAndIgnoresItsStrayRows)
{
    if (!fs::exists(naturalEarthFolder()))
        GTEST_SKIP() << "no " << naturalEarthFolder() << ": real tiles not available";
    // Source 12's folder is the real tree itself (levels 0..4 complete).
    for (int zoom = 1; zoom <= 5; ++zoom) {
        // Zoom z has 2^(z-1) tiles per side, so its world is 256 << (z - 1) pixels and the view is
        // clipped to at most 1920x1080.
        const int world = 256 << (zoom - 1);
        Picture picture(std::min(world, 1920), std::min(world, 1080));
        TileRequestList list = draw(lib, picture, world / 2, world / 2, zoom, OfflineTree);
        const int n = 1 << (zoom - 1);
        for (const Tile &t : tilesOf(list)) {
            EXPECT_GE(t.y, 0);
            EXPECT_LT(t.y, n);
            EXPECT_EQ(t.done, 1) << zoom << ": " << t.x << "," << t.y;
        }
        EXPECT_LT(std::count(picture.pixels.begin(), picture.pixels.end(), kBackground),
                  std::ptrdiff_t(picture.pixels.size() / 1000))
            << zoom;
        tileRequestListClear(&list);
    }
    // Level 5 holds only x 14..22: other tiles fall back to level 4, enlarged.
    Picture picture(512, 512);
    // Zoom 6 is an 8192-pixel world. A 512x512 view centred on (1024, 4096) covers columns 3..4
    // and rows 15..16, which level 5 lacks, so no tile is done. The picture is filled from level 4
    // instead.
    TileRequestList list = draw(lib, picture, 256 * 4, 256 * 16, 6, OfflineTree);
    for (const Tile &t : tilesOf(list))
        EXPECT_EQ(t.done, 0);
    EXPECT_LT(std::count(picture.pixels.begin(), picture.pixels.end(), kBackground),
              std::ptrdiff_t(picture.pixels.size() / 1000));
    tileRequestListClear(&list);
}

} // namespace
