// The engine against a tile server that fails: single bad tiles, failing
// sources, an unwritable cache, corrupt cache files, many threads at once and
// stale tiles. The library is loaded by name and talks to tile_server.py on
// 127.0.0.1, whose counts show what reached the server.
#include "tests/support/tilnova_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

using namespace tilnova_test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u;
constexpr uint32_t kBackground = 0xFFE4E2DEu;
constexpr int kTiles = 4; // the test's source reading /tiles/
constexpr int kForbidden = 1; // every tile 403
constexpr int kBroken = 3; // every tile 500
constexpr int kNotFound = 2; // every tile 404
constexpr int kWebPage = 7; // every tile a web page with status 200
// Failures of different tiles in a row that rest a source (failure_memo.h).
constexpr int kBreakerFailures = 5;

class TilnovaFaults : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<TileServer> server;
    Tilnova lib;

    std::string cache() const { return dir.path() + "/cache"; }
    std::string served() const { return dir.path() + "/served"; }
    std::string cached(const std::string &tile) const { return cache() + "/OpenStreet/" + tile; }

    void SetUp() override
    {
        fs::create_directories(served());
        server = std::make_unique<TileServer>(served());
        ASSERT_TRUE(server->running()) << "the loopback tile server did not start";
    }

    // Loads the library with the test's settings: cacheFolder and the URL
    // path of source 4 may be changed; a short total timeout ends stalls.
    void start(const std::string &tilesPath = "/tiles/{z}/{x}/{y}.png", const std::string &cacheFolder = {},
               int totalTimeoutMs = 1500)
    {
        const std::string b = server->base();
        const std::string ini = "[cache]\nfolder = " + (cacheFolder.empty() ? cache() : cacheFolder) +
            "\nmemory_mb = 16\n[network]\nconnect_timeout_ms = 3000\ntotal_timeout_ms = " +
            std::to_string(totalTimeoutMs) + "\n[source 4]\nurl = " + b + tilesPath +
            "\n"
            "[source 1]\nurl = " +
            b +
            "/status/403/{z}/{x}/{y}\n"
            "[source 2]\nurl = " +
            b +
            "/status/404/{z}/{x}/{y}\n"
            "[source 3]\nurl = " +
            b +
            "/status/500/{z}/{x}/{y}\n"
            "[source 7]\nurl = " +
            b + "/text/{z}/{x}/{y}\n";
        std::string error;
        ASSERT_TRUE(lib.bind(installLibraryCopy(dir.path() + "/lib", ini), &error)) << error;
        ASSERT_EQ(lib.loadSettings(), 1);
    }

    void TearDown() override
    {
        lib.unload();
        server.reset();
    }

    int32_t download(int source, int zoom, int x, int y)
    {
        const int32_t noStop = 0;
        return lib.downloadToCashe(nullptr, source, zoom, x, y, &noStop);
    }

    long requests() { return server->stats()["requests"]; }

    // Zoom 3 tile (x, y) served in one colour; "<tile>.fault" makes it fail.
    void serve(int x, int y, uint32_t colour, const std::string &fault = {})
    {
        const std::string tile = served() + "/2/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
        writeTile(tile, colour, colour, colour, colour);
        if (!fault.empty())
            writeText(tile + ".fault", fault);
    }
};

TEST_F(TilnovaFaults, OneBadTileNeverAnswersForTheOthers)
{
    start();
    const std::map<std::pair<int, int>, std::pair<std::string, int32_t>> faults{
        {{0, 0}, {"403", 403}},
        {{1, 0}, {"404", 404}},
        {{2, 0}, {"stall", TILNOVA_ERROR_NETWORK}},
        {{3, 0}, {"500", 500}},
        {{3, 1}, {"html", TILNOVA_ERROR_BAD_IMAGE}},
    };
    // The tiles that are retried after 10 s (500, the web page) come after
    // the stall, so the redraw below asks for them well within that time.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            auto f = faults.find({x, y});
            serve(x, y, kRed, f == faults.end() ? std::string() : f->second.first);
        }
    auto expected = [&](int x, int y) {
        auto f = faults.find({x, y});
        return f == faults.end() ? 200 : f->second.second;
    };
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(download(kTiles, 3, x, y), expected(x, y)) << x << "," << y;
    EXPECT_EQ(requests(), 16);
    // The next redraw, as the program goes on: the tiles still missing are
    // each answered with their own result, from memory.
    Picture picture(1024, 1024);
    TileRequestList list = draw(lib, picture, 512, 512, 3, kTiles);
    int missing = 0;
    for (int i = 0; i < list.count; ++i) {
        const TileRequest *r = list.items[i];
        if (r->done)
            continue;
        ++missing;
        EXPECT_EQ(download(kTiles, 3, r->value1, r->value2), expected(r->value1, r->value2));
    }
    tileRequestListClear(&list);
    EXPECT_EQ(missing, int(faults.size()));
    EXPECT_EQ(requests(), 16);
    EXPECT_EQ(filesUnder(cache() + "/OpenStreet").size(), 11u);
}

TEST_F(TilnovaFaults, FailuresOfSeveralTilesRestTheSource)
{
    start();
    struct Case {
        int source;
        int32_t result;
        bool rests;
    };
    for (const Case c : {Case{kForbidden, 403, false}, Case{kBroken, 500, true},
                         Case{kWebPage, TILNOVA_ERROR_BAD_IMAGE, true}, Case{kNotFound, 404, false}}) {
        SCOPED_TRACE(c.source);
        const long before = requests();
        for (int x = 0; x < 2 * kBreakerFailures; ++x) {
            const bool resting = c.rests && x >= kBreakerFailures;
            EXPECT_EQ(download(c.source, 5, x, 3), resting ? TILNOVA_ERROR_RESTING : c.result) << x;
        }
        EXPECT_EQ(requests() - before, c.rests ? kBreakerFailures : 2 * kBreakerFailures);
        // A tile that failed keeps its own result while the source rests.
        EXPECT_EQ(download(c.source, 5, 0, 3), c.result);
    }
    EXPECT_TRUE(filesUnder(cache()).empty());
}

TEST_F(TilnovaFaults, ATemplateThatDoesNotNameTheTileMeansNoServer)
{
    serve(0, 0, kRed);
    start("/tiles/2/0/0.png");
    EXPECT_EQ(download(kTiles, 3, 1, 1), TILNOVA_ERROR_NO_SERVER);
    EXPECT_EQ(download(kTiles, 3, 0, 0), TILNOVA_ERROR_NO_SERVER);
    EXPECT_EQ(requests(), 0);
    EXPECT_TRUE(filesUnder(cache()).empty());
}

TEST_F(TilnovaFaults, ASettingsFileWithAByteOrderMarkKeepsItsFirstSection)
{
    serve(1, 1, kRed);
    // Were the section lost, the default cache folder would be used: keep it in the test's folder.
    ::setenv("XDG_CACHE_HOME", (dir.path() + "/xdg").c_str(), 1);
    const std::string ini = "\xEF\xBB\xBF[cache]\r\nfolder = " + cache() + "\r\n[source 4]\r\nurl = " + server->base() +
        "/tiles/{z}/{x}/{y}.png\r\n";
    std::string error;
    ASSERT_TRUE(lib.bind(installLibraryCopy(dir.path() + "/lib", ini), &error)) << error;
    ASSERT_EQ(lib.loadSettings(), 1);
    EXPECT_EQ(download(kTiles, 3, 1, 1), 200);
    EXPECT_TRUE(fs::exists(cached("2/1/1.png")));
}

TEST_F(TilnovaFaults, AnUnwritableCacheIsNotFetchedAgainOnEveryRedraw)
{
    serve(1, 1, kRed);
    // A file where the cache folder should be: nothing can be written there.
    writeText(dir.path() + "/not-a-folder", "x");
    start("/tiles/{z}/{x}/{y}.png", dir.path() + "/not-a-folder");
    EXPECT_EQ(download(kTiles, 3, 1, 1), TILNOVA_ERROR_CACHE);
    EXPECT_EQ(download(kTiles, 3, 1, 1), TILNOVA_ERROR_CACHE);
    EXPECT_EQ(requests(), 1);
    // What was fetched is still shown.
    Picture picture(256, 256);
    TileRequestList list = draw(lib, picture, 384, 384, 3, kTiles);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.items[0]->done, 1);
    EXPECT_EQ(picture.at(10, 10), kRed);
    tileRequestListClear(&list);
}

TEST_F(TilnovaFaults, ACorruptCacheFileIsSetAsideAndFetchedAgain)
{
    serve(1, 1, kRed);
    start();
    for (const std::string &body : {std::string("\x89PNG\r\n\x1a\n cut short", 19), std::string()}) {
        SCOPED_TRACE(body.size());
        writeText(cached("2/1/1.png"), body);
        Picture picture(256, 256);
        for (int redraw = 0; redraw < 2; ++redraw) {
            TileRequestList list = draw(lib, picture, 384, 384, 3, kTiles);
            ASSERT_EQ(list.count, 1);
            EXPECT_EQ(list.items[0]->done, 0);
            EXPECT_EQ(picture.at(10, 10), kBackground);
            tileRequestListClear(&list);
        }
        EXPECT_FALSE(fs::exists(cached("2/1/1.png")));
        EXPECT_TRUE(fs::exists(cached("2/1/1.png.corrupt")));

        EXPECT_EQ(download(kTiles, 3, 1, 1), 200);
        TileRequestList list = draw(lib, picture, 384, 384, 3, kTiles);
        EXPECT_EQ(list.items[0]->done, 1);
        EXPECT_EQ(picture.at(10, 10), kRed);
        tileRequestListClear(&list);
        ASSERT_EQ(lib.loadSettings(), 1); // forget the decoded tile
    }
}

TEST_F(TilnovaFaults, ManyThreadsShareTwoConnectionsToAHost)
{
    // Zoom 4: 8 x 8 tiles, each answered after a short delay so that
    // requests overlap when they can.
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            writeTile(served() + "/3/" + std::to_string(x) + "/" + std::to_string(y) + ".png", kRed, kGreen, kGreen,
                      kRed);
    // A thread waits for its turn at most the total timeout: ample here.
    start("/delay/{z}/{x}/{y}.png", {}, 60000);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                const int n = t * 4 + i;
                if (download(kTiles, 4, n % 8, n / 8) != 200)
                    ++failures;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    auto stats = server->stats();
    EXPECT_EQ(stats["requests"], 64);
    EXPECT_LE(stats["max_active"], 2);
    EXPECT_LE(stats["connections"], 2);
}

TEST_F(TilnovaFaults, AStaleTileIsAskedForConditionally)
{
    serve(1, 1, kRed);
    start();
    EXPECT_EQ(download(kTiles, 3, 1, 1), 200);
    const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(24 * 31);
    Picture picture(256, 256);
    auto doneAfterDraw = [&] {
        TileRequestList list = draw(lib, picture, 384, 384, 3, kTiles);
        const int32_t done = list.count == 1 ? list.items[0]->done : -1;
        tileRequestListClear(&list);
        return done;
    };

    // Unchanged on the server: 304, and the cached tile is fresh again.
    fs::last_write_time(cached("2/1/1.png"), aged);
    ASSERT_EQ(lib.loadSettings(), 1); // no decoded copy in memory either
    EXPECT_EQ(doneAfterDraw(), 0);
    EXPECT_EQ(download(kTiles, 3, 1, 1), 200);
    auto stats = server->stats();
    EXPECT_EQ(stats["conditional"], 1);
    EXPECT_EQ(stats["not_modified"], 1);
    EXPECT_GT(fs::last_write_time(cached("2/1/1.png")), aged + std::chrono::hours(24 * 30));
    EXPECT_EQ(doneAfterDraw(), 1);
    EXPECT_EQ(picture.at(10, 10), kRed);

    // Changed on the server: the new tile replaces the old one.
    serve(1, 1, kGreen);
    fs::last_write_time(cached("2/1/1.png"), aged);
    ASSERT_EQ(lib.loadSettings(), 1);
    EXPECT_EQ(doneAfterDraw(), 0);
    EXPECT_EQ(download(kTiles, 3, 1, 1), 200);
    stats = server->stats();
    EXPECT_EQ(stats["conditional"], 2);
    EXPECT_EQ(stats["not_modified"], 1);
    EXPECT_EQ(doneAfterDraw(), 1);
    EXPECT_EQ(picture.at(10, 10), kGreen);
}

} // namespace
