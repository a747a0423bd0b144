// The engine's parts without the library boundary: source numbering, URL
// templates, settings file, view tiling, memory cache, disk store, decoder.
#include "blitter.h"
#include "disk_store.h"
#include "failure_memo.h"
#include "ini_file.h"
#include "memory_cache.h"
#include "png_tile_decoder.h"
#include "settings.h"
#include "tile_decoder.h"
#include "tile_sources.h"
#include "url_template.h"
#include "view_tiles.h"

#include "tests/support/shared_data.h"
#include "tests/support/tilnova_harness.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tilnova;
namespace fs = std::filesystem;

namespace {

// An expansion that fails shows as "<invalid>" in the compared string; the source number must
// exist.
std::string urlOf(int source, TileId tile)
{
    return expandUrlTemplate(findSource(source)->url, tile).value_or("<invalid>");
}

TEST(TileSources, EveryNumberOfTheMenuHasASource)
{
    // Numbers outside kFirstSource..kLastSource, such as 0 and 16, have no source.
    EXPECT_EQ(findSource(0), nullptr);
    EXPECT_EQ(findSource(16), nullptr);
    for (int n = kFirstSource; n <= kLastSource; ++n) {
        const SourceInfo *s = findSource(n);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->number, n);
        // A source may have no URL at all; any URL it does have must pass the template check.
        EXPECT_TRUE(s->url.empty() || isValidUrlTemplate(s->url)) << n;
    }
    EXPECT_EQ(findSource(8)->projection, Projection::EllipsoidalMercator);
    EXPECT_EQ(findSource(9)->projection, Projection::EllipsoidalMercator);
    EXPECT_EQ(findSource(6)->projection, Projection::EllipsoidalMercator);
    EXPECT_EQ(findSource(4)->projection, Projection::SphericalMercator);
}

TEST(TileSources, UrlsNumberTilesAsEachServiceDid)
{
    // Engine zoom 5 = web zoom 4: 16 tiles per axis.
    const TileId t{5, 3, 2};
    EXPECT_EQ(urlOf(4, t), "https://tile.openstreetmap.org/4/3/2.png");
    // The server digit is (x + 2y) mod 4: (3 + 4) mod 4 = 3 gives mt3, and for {5, 1, 0} (1 + 0)
    // mod 4 = 1 gives mt1.
    EXPECT_EQ(urlOf(1, t), "https://mt3.google.com/vt/lyrs=s&x=3&y=2&z=4"); // (3 + 2*2) mod 4
    EXPECT_EQ(urlOf(2, TileId{5, 1, 0}), "https://mt1.google.com/vt/lyrs=m&x=1&y=0&z=4");
    EXPECT_EQ(urlOf(5, t), "http://i11.wikimapia.org/?x=3&y=2&zoom=4&type=map&lng=1");
    EXPECT_EQ(urlOf(8, t), "http://sat04.maps.yandex.net/tiles?l=sat&x=3&y=2&z=4");
    EXPECT_EQ(urlOf(10, t), "http://maps2.yimg.com/ae/ximg?v=1.9&t=a&s=256&x=3&y=5&z=5&r=1");
    // This service orders the path zoom, row, column: 4/2/3.
    EXPECT_EQ(urlOf(13, t), "http://t7maps.mail.ru/tiles/scheme/4/2/3.png");
    // The 13 here and in the next URL is the row counted from the bottom of 16 rows: 16 - 1 - 2.
    EXPECT_EQ(urlOf(14, t), "http://maps.navitel.su/navitms.fcgi?t=00000003,00000013,04");
    EXPECT_EQ(urlOf(15, t), "http://tms3.visicom.ua/2.0.0/planet3/base_ru/4/3/13.png");
    // {cx} counts columns from the middle of the 16-tile grid: 3 - 8 = -5.
    EXPECT_EQ(expandUrlTemplate("http://h/{cx}/{cy}/{z}", t), "http://h/-5/5/4");
}

TEST(UrlTemplate, RejectsMalformedTemplates)
{
    // Refused: unknown placeholders, unbalanced braces, empty server lists or list entries, the
    // widths shown, schemes other than http and https, relative paths, and templates lacking any
    // of column, row and zoom ({q4} and {ty} alone do not name the tile).
    for (const char *bad :
         {"http://h/{q}", "http://h/{x", "http://h/x}", "http://h/{s:}", "http://h/{s:a,,b}", "http://h/{x:8}",
          "http://h/{x:0999}", "ftp://h/{z}/{x}/{y}", "file:///etc/{z}/{x}/{y}", "/relative/{z}/{x}/{y}",
          // The tile must be named: column, row and zoom.
          "http://h/0/0/0.png", "http://h/{s:a,b}/{q4}.png", "http://h/{z}/{x}.png", "http://h/{x}/{y}.png",
          "http://h/{z}/{ty}.png"})
        EXPECT_FALSE(isValidUrlTemplate(bad)) << bad;
    // {zoom}, {cx} and {cy} count as zoom, column and row, and zero-padded widths such as {x:08}
    // are accepted.
    for (const char *good :
         {"https://h/{z}/{x}/{y}.png?k=v", "http://h/{zoom}/{cx}/{cy}", "http://h/?t={x:08},{ty:08},{z:02}"})
        EXPECT_TRUE(isValidUrlTemplate(good)) << good;
}

TEST(Settings, FileValuesReplaceDefaultsAndBadValuesAreReported)
{
    const Settings defaults = defaultSettings("/def/cache");
    std::vector<std::string> warnings;
    // The text mixes LF and CRLF lines, trailing "; " and "# " comments, and values the parser
    // must refuse, each of which costs one warning.
    const Settings s =
        parseSettings("; comment\n"
                      "[cache]\nfolder = tiles ; beside the settings\nmemory_mb = 64\t# MB\nkeep_days = 3\n"
                      "[network]\r\nuser_agent = Polytrace-Test/1 (x;y#z)\r\nconnect_timeout_ms = 50\n"
                      "total_timeout_ms = 9000\nmax_redirects = x\n"
                      "[source 8]\nurl = http://127.0.0.1:9/{z}/{x}/{y}\nprojection = spherical\n"
                      "[source 9]\nfolder = /srv/yandex\nurl = gopher://x/{x}\nextension = JPG\n"
                      "[source 16]\nurl = http://h/{x}\n"
                      "[source 6]\nurl =\nnot a line\n",
                      "/etc/polytrace", defaults, &warnings);
    // A relative folder is resolved against the settings folder: "tiles" becomes
    // "/etc/polytrace/tiles".
    EXPECT_EQ(s.cacheFolder, "/etc/polytrace/tiles");
    // 64 MB is 64 << 20 = 67108864 bytes.
    EXPECT_EQ(s.memoryCacheBytes, int64_t{64} << 20);
    // keep_days = 3 is refused, so the default stays.
    EXPECT_EQ(s.keepDays, defaults.keepDays);
    // ";" and "#" without whitespace before them stay part of the value.
    EXPECT_EQ(s.userAgent, "Polytrace-Test/1 (x;y#z)");
    EXPECT_EQ(s.connectTimeoutMs, defaults.connectTimeoutMs);
    EXPECT_EQ(s.totalTimeoutMs, 9000);
    EXPECT_EQ(s.maxRedirects, defaults.maxRedirects);
    EXPECT_EQ(s.source(8)->url, "http://127.0.0.1:9/{z}/{x}/{y}");
    EXPECT_EQ(s.source(8)->projection, Projection::SphericalMercator);
    // Without a folder line a source keeps its own subfolder, now under the new cache folder.
    EXPECT_EQ(s.source(8)->folder, "/etc/polytrace/tiles/YandexSat");
    EXPECT_EQ(s.source(9)->folder, "/srv/yandex");
    EXPECT_EQ(s.source(9)->url, ""); // a refused template: no server rather than the default
    // "JPG" is refused and the default "png" kept.
    EXPECT_EQ(s.source(9)->extension, "png");
    // An empty url line removes the server of that source.
    EXPECT_EQ(s.source(6)->url, "");
    EXPECT_EQ(s.source(4)->url, defaults.source(4)->url);
    // keep_days, connect_timeout_ms, max_redirects, url, extension, [source 16], "not a line"
    EXPECT_EQ(warnings.size(), 7u);
}

TEST(Settings, AByteOrderMarkDoesNotHideTheFirstSection)
{
    const Settings defaults = defaultSettings("/c");
    tilnova_test::TempDir dir;
    // The UTF-8 byte order mark is followed by CRLF lines; it must be stripped for "[cache]" to be
    // seen.
    std::ofstream(dir.path() + "/Tilnova.ini", std::ios::binary) << "\xEF\xBB\xBF[cache]\r\nmemory_mb = 64\r\n";
    std::vector<std::string> warnings;
    const auto s = readSettingsFile(dir.path(), defaults, &warnings);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->memoryCacheBytes, int64_t{64} << 20);
    EXPECT_TRUE(warnings.empty());
}

TEST(Settings, EmptyOrBinaryTextKeepsTheDefaults)
{
    const Settings defaults = defaultSettings("/c");
    // An empty text, NULs with a 0xFF byte, and bracket and equals noise must all leave every
    // default, with no warning list given.
    for (const std::string &text : {std::string(), std::string("\0\0\xff[", 4), std::string("[[[\n===\n")}) {
        const Settings s = parseSettings(text, "/x", defaults, nullptr);
        EXPECT_EQ(s.cacheFolder, "/c");
        EXPECT_EQ(s.source(15)->url, defaults.source(15)->url);
    }
}

TEST(ViewTiles, CoversTheViewInsideTheWorldNearestTheCentreFirst)
{
    // Zoom 3 (1024 pixels): view 300 x 300 with its top-left at world (-100, 900).
    const auto tiles = tilesInView({-100, 900, 300, 300, 3});
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0], (TileId{3, 0, 3}));

    // Centre 640 with size 768 covers world 256..1023; the centre tile is 640 / 256 = 2 on both
    // axes.
    const auto centred = tilesInView(viewAround(640, 640, 768, 768, 4));
    ASSERT_EQ(centred.size(), 9u); // world 256..1023: tiles 1..3 on each axis
    EXPECT_EQ(centred[0], (TileId{4, 2, 2}));
    EXPECT_EQ(centred[1], (TileId{4, 2, 1})); // the four edge neighbours, row by row
    EXPECT_EQ(centred.back(), (TileId{4, 3, 3}));
    // A zero or negative width, or zoom 21, gives no tiles.
    EXPECT_TRUE(tilesInView(viewAround(0, 0, 0, 100, 3)).empty());
    EXPECT_TRUE(tilesInView(viewAround(100, 100, 100, 100, 21)).empty());
    EXPECT_TRUE(tilesInView(viewAround(100, 100, -5, 100, 3)).empty());
    // An absurd size is bounded: at most 64 x 64 tiles.
    EXPECT_EQ(tilesInView({0, 0, INT32_MAX, INT32_MAX, 20}).size(), 4096u);
    EXPECT_TRUE(tilesInView(viewAround(1 << 26, 1 << 26, INT32_MAX, INT32_MAX, 20)).empty());
    // Zoom 20: coordinates near the int32 limit.
    const auto deep = tilesInView(viewAround(134217000, 134217000, 1920, 1080, 20));
    // Near the world's far edge at zoom 20 every returned tile must still be a valid id.
    for (const TileId &t : deep)
        EXPECT_TRUE(t.valid());
    EXPECT_FALSE(deep.empty());
}

TileImagePtr blankTile()
{
    auto tile = std::make_shared<TileImage>();
    // An opaque black tile of kTileSize × kTileSize pixels.
    tile->pixels.assign(size_t{kTileSize} * kTileSize, 0xFF000000u);
    return tile;
}

TEST(MemoryCache, StaysWithinItsBudgetAndKeepsRecentlyUsedTiles)
{
    // The budget holds exactly three tiles. After 0, 1 and 2, finding 0 makes 1 the least recently
    // used, so inserting 3 evicts 1.
    MemoryCache cache(int64_t(TileImage::byteSize()) * 3);
    auto key = [](int x) { return CacheKey{1, 4, TileId{5, x, 0}}; };
    for (int x = 0; x < 3; ++x)
        cache.insert(key(x), blankTile());
    ASSERT_NE(cache.find(key(0)), nullptr); // 0 is now the most recent
    cache.insert(key(3), blankTile());
    EXPECT_EQ(cache.usedBytes(), int64_t(TileImage::byteSize()) * 3);
    EXPECT_NE(cache.find(key(0)), nullptr);
    EXPECT_EQ(cache.find(key(1)), nullptr);
    EXPECT_NE(cache.find(key(3)), nullptr);
    // A different first key field misses even for the same source and tile.
    EXPECT_EQ(cache.find(CacheKey{2, 4, TileId{5, 0, 0}}), nullptr); // another generation
}

TEST(MemoryCache, ConcurrentRequestsForOneTileLoadItOnce)
{
    MemoryCache cache(int64_t{64} << 20);
    std::atomic<int> loads{0};
    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            for (int x = 0; x < 20; ++x) {
                auto tile = cache.findOrLoad(CacheKey{1, 4, TileId{6, x, 1}}, [&] {
                    ++loads;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return blankTile();
                });
                if (!tile)
                    ++misses;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(loads.load(), 20);
    EXPECT_EQ(misses.load(), 0);
}

TEST(FailureMemo, EachTileKeepsItsOwnResult)
{
    using namespace std::chrono_literals;
    const auto t0 = FailureMemo::Clock::now();
    const CacheKey a{1, 4, TileId{5, 1, 1}}, b{1, 4, TileId{5, 2, 1}};
    struct Case {
        int32_t result;
        FailureMemo::Clock::duration stillThere, gone;
    };
    // Each case gives a window, between stillThere and gone, in which the result lapses: 404
    // between 4 and 6 minutes, 403 between 59 and 61 seconds, other failures between 9 and 11
    // seconds.
    for (const Case c :
         {Case{404, 4min, 6min}, Case{403, 59s, 61s}, Case{500, 9s, 11s}, Case{TILNOVA_ERROR_NETWORK, 9s, 11s},
          Case{TILNOVA_ERROR_BAD_IMAGE, 9s, 11s}, Case{TILNOVA_ERROR_CACHE, 9s, 11s}}) {
        SCOPED_TRACE(c.result);
        FailureMemo memo;
        memo.note(a, c.result, t0);
        EXPECT_EQ(memo.recall(a, t0 + c.stillThere), c.result);
        EXPECT_EQ(memo.recall(b, t0), std::nullopt);
        // A key differing only in its first field, the new settings, sees nothing.
        EXPECT_EQ(memo.recall(CacheKey{2, 4, a.tile}, t0), std::nullopt); // new settings
        EXPECT_EQ(memo.recall(a, t0 + c.gone), std::nullopt);
        // A success noted for the tile clears its failure at once.
        memo.note(a, 200, t0);
        EXPECT_EQ(memo.recall(a, t0), std::nullopt);
    }
    // Retries of one failing tile wait longer each time, up to a bound.
    FailureMemo memo;
    auto at = t0;
    // Each failure, noted after the previous rest has lapsed, doubles the rest: 10 s, 20 s, 40 s,
    // checked one second either side.
    for (auto rest : {10s, 20s, 40s}) {
        memo.note(a, 500, at);
        EXPECT_EQ(memo.recall(a, at + rest - 1s), 500);
        EXPECT_EQ(memo.recall(a, at + rest + 1s), std::nullopt);
        at += rest + 1s;
    }
    // After twenty more failures the rest stops growing at kLongestRetryRest.
    for (int i = 0; i < 20; ++i)
        memo.note(a, 500, at);
    EXPECT_EQ(memo.recall(a, at + FailureMemo::kLongestRetryRest + 1s), std::nullopt);
    // Noting twice kMaxTiles tiles still keeps the newest one.
    for (int x = 0; x < int(FailureMemo::kMaxTiles) * 2; ++x)
        memo.note(CacheKey{1, 4, TileId{14, x, 0}}, 404, t0);
    EXPECT_EQ(memo.recall(CacheKey{1, 4, TileId{14, int(FailureMemo::kMaxTiles) * 2 - 1, 0}}, t0), 404);
}

TEST(FailureMemo, FailuresOfDifferentTilesInARowRestTheSource)
{
    using namespace std::chrono_literals;
    const auto t0 = FailureMemo::Clock::now();
    auto tile = [](int x, int source = 4) { return CacheKey{1, source, TileId{10, x, 7}}; };
    FailureMemo memo;
    // The same tile failing again, a 404 or a 403 (answers about one tile),
    // or a cache that cannot be written are no sign of a failing server.
    for (int i = 0; i < 10; ++i)
        memo.note(tile(0), 500, t0);
    // x % 3 picks 404 for 0, 403 for 1 and a cache error for 2; none of the 15 counts toward
    // resting the source.
    for (int x = 1; x < 16; ++x)
        memo.note(tile(x), x % 3 == 0 ? 404 : x % 3 == 1 ? 403 : TILNOVA_ERROR_CACHE, t0);
    EXPECT_EQ(memo.recall(tile(100), t0), std::nullopt);

    // A success in between starts the count again.
    for (int x = 10; x < 10 + FailureMemo::kBreakerFailures - 1; ++x)
        memo.note(tile(x), 503, t0);
    memo.note(tile(50), 200, t0);
    memo.note(tile(51), TILNOVA_ERROR_NETWORK, t0);
    EXPECT_EQ(memo.recall(tile(100), t0), std::nullopt);

    // Enough different tiles in a row: the source rests, other sources not.
    for (int x = 52; x < 52 + FailureMemo::kBreakerFailures - 1; ++x)
        memo.note(tile(x), 503, t0);
    EXPECT_EQ(memo.recall(tile(100), t0 + 4s), TILNOVA_ERROR_RESTING);
    // A tile with its own remembered failure reports that result rather than the rest.
    EXPECT_EQ(memo.recall(tile(52), t0 + 4s), 503); // its own result first
    EXPECT_EQ(memo.recall(tile(100, 7), t0), std::nullopt);
    EXPECT_EQ(memo.recall(tile(100), t0 + 6s), std::nullopt);

    // After a rest one more failure trips it again, for twice as long.
    memo.note(tile(60), 500, t0 + 6s);
    EXPECT_EQ(memo.recall(tile(100), t0 + 6s + 9s), TILNOVA_ERROR_RESTING);
    EXPECT_EQ(memo.recall(tile(100), t0 + 6s + 11s), std::nullopt);
    // One success closes it.
    memo.note(tile(61), 200, t0 + 20s);
    // After the success a lone failure no longer trips the source.
    memo.note(tile(62), 500, t0 + 20s);
    EXPECT_EQ(memo.recall(tile(100), t0 + 20s), std::nullopt);
}

TEST(Blitter, EnlargesPartsOfATileWithoutLeavingIt)
{
    auto tile = std::make_shared<TileImage>();
    tile->pixels.resize(size_t{kTileSize} * kTileSize);
    for (int y = 0; y < kTileSize; ++y)
        for (int x = 0; x < kTileSize; ++x)
            tile->pixels[size_t(y) * kTileSize + size_t(x)] = x < 128 ? 0xFF000000u : 0xFFFFFFFFu;
    std::vector<uint32_t> pixels(size_t{300} * 300, 0);
    const Canvas canvas{reinterpret_cast<uint8_t *>(pixels.data()), 300, 300, 300 * 4};
    // The bottom-right pixel enlarged 256 times, partly off the canvas.
    drawTile(canvas, 100, -20, *tile, 255, 255, 256);
    EXPECT_EQ(pixels[0 * 300 + 100], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[235 * 300 + 299], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[0 * 300 + 99], 0u);
    // The middle 2 x 2 pixels enlarged 128 times: black, a blend, white.
    drawTile(canvas, 0, 0, *tile, 127, 127, 128);
    EXPECT_EQ(pixels[10 * 300 + 10], 0xFF000000u);
    EXPECT_EQ(pixels[10 * 300 + 250], 0xFFFFFFFFu);
    const uint32_t middle = pixels[10 * 300 + 128];
    EXPECT_GT(middle & 0xFF, 0x40u);
    EXPECT_LT(middle & 0xFF, 0xC0u);
    EXPECT_EQ(middle >> 24, 0xFFu);
}

TEST(DiskStore, WritesWholeFilesOnly)
{
    tilnova_test::TempDir dir;
    // Engine zoom 4 is stored in folder "3", then column, then row.
    const std::string path = tilePath(dir.path() + "/src", TileId{4, 5, 6}, "png");
    EXPECT_EQ(path, dir.path() + "/src/3/5/6.png");
    const unsigned char body[] = {1, 2, 3, 4};
    ASSERT_TRUE(writeTileFile(path, body, sizeof body, 1700000000));
    const auto read = readTileFile(path, 100);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, std::vector<unsigned char>(body, body + 4));
    EXPECT_EQ(read->modified, 1700000000);
    // Four bytes exceed the limit of 3, so the read is refused.
    EXPECT_FALSE(readTileFile(path, 3)); // over the size limit
    // The tile is the only regular file left, apart from hidden validators files, so writing
    // leaves no other file behind.
    EXPECT_EQ(tilnova_test::filesUnder(dir.path()), std::vector<std::string>{"src/3/5/6.png"});

    // A folder that cannot be created: nothing is written anywhere.
    tilnova_test::writeText(dir.path() + "/blocker", "x");
    EXPECT_FALSE(writeTileFile(dir.path() + "/blocker/3/5/6.png", body, sizeof body, 0));
    EXPECT_FALSE(readTileFile(dir.path() + "/src/3/5", 100)); // a folder is not a tile
}

TEST(DiskStore, KeepsTheCachePrivate)
{
    // Other local users must not see which areas were viewed.
    tilnova_test::TempDir dir;
    const std::string path = tilePath(dir.path() + "/src", TileId{4, 5, 6}, "png");
    const unsigned char body[] = {1, 2, 3, 4};
    ASSERT_TRUE(writeTileFile(path, body, sizeof body, 1700000000));
    writeTileValidators(path, TileValidators{"\"e1\"", ""});
    auto mode = [](const std::string &p) {
        struct stat st { };
        // lstat reads a link's own mode rather than its target's; -1 means the path does not
        // exist.
        return ::lstat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    // Tiles and validators files must be 0600, their folders 0700.
    EXPECT_EQ(mode(path), 0600);
    EXPECT_EQ(mode(dir.path() + "/src/3/5/.6.png.http"), 0600);
    EXPECT_EQ(mode(dir.path() + "/src/3/5"), 0700);
    EXPECT_EQ(mode(dir.path() + "/src/3"), 0700);
}

// Where a symlink sits inside the cache, pointing outside it.
struct SymlinkCase {
    const char *name;
    const char *link; // under the source folder
    bool toFolder; // the link points at a folder (else at a file)
};

class DiskStoreSymlink : public testing::TestWithParam<SymlinkCase> { };

TEST_P(DiskStoreSymlink, IsReplacedNeverFollowed)
{
    const SymlinkCase c = GetParam();
    tilnova_test::TempDir dir;
    const std::string outside = dir.path() + "/outside";
    std::filesystem::create_directories(outside + "/5");
    tilnova_test::writeText(outside + "/5/6.png", "secret");
    tilnova_test::writeText(outside + "/6.png", "secret");
    // Both access and modification times are set to 1000000000 seconds, so any touch through a
    // link would show in the later stat.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (outside + "/5/6.png").c_str(), old, 0);
    ::utimensat(AT_FDCWD, (outside + "/6.png").c_str(), old, 0);
    const std::string source = dir.path() + "/src";
    const std::string link = source + "/" + c.link;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    ASSERT_EQ(::symlink((c.toFolder ? outside : outside + "/6.png").c_str(), link.c_str()), 0);
    const std::string path = tilePath(source, TileId{4, 5, 6}, "png");

    // Reading, statting and touching through the link are all refused.
    EXPECT_FALSE(readTileFile(path, 100)); // nothing read through it
    EXPECT_FALSE(statTileFile(path));
    EXPECT_FALSE(touchTileFile(path, 1700000000)); // a 304 refresh leaves the target alone
    const unsigned char body[] = {1, 2, 3, 4};
    // Writing succeeds by putting a regular file in the link's place.
    EXPECT_TRUE(writeTileFile(path, body, sizeof body, 1700000000));
    writeTileValidators(path, TileValidators{"\"e1\"", ""});

    // The tile is now a file of the cache; outside, nothing changed.
    struct stat st { };
    // lstat checks the path itself, so a surviving link would not pass as a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Both targets keep their text and their old modification time.
    for (const std::string &target : {outside + "/5/6.png", outside + "/6.png"}) {
        std::ifstream in(target);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "secret") << target;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << target;
    }
    EXPECT_EQ(tilnova_test::filesUnder(outside), (std::vector<std::string>{"5/6.png", "6.png"}));
}

// Each case's name field becomes the test's suffix, e.g. .../zoom_folder.
INSTANTIATE_TEST_SUITE_P(Cache, DiskStoreSymlink,
                         testing::Values(SymlinkCase{"zoom_folder", "3", true},
                                         SymlinkCase{"column_folder", "3/5", true},
                                         SymlinkCase{"tile_file", "3/5/6.png", false}),
                         [](const testing::TestParamInfo<SymlinkCase> &info) { return std::string(info.param.name); });

std::vector<unsigned char> encoded(const QImage &image, const char *format)
{
    // Encodes into memory through a QBuffer, with no file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

TEST(TileDecoder, AcceptsImagesOnly)
{
    QImage image(512, 512, QImage::Format_ARGB32);
    // A 512 × 512 red at alpha 128 must come out as a 256 tile that is not opaque.
    image.fill(QColor(255, 0, 0, 128));
    auto png = encoded(image, "PNG");
    auto tile = decodeTile(png.data(), png.size());
    ASSERT_NE(tile, nullptr); // other sizes are scaled to 256
    EXPECT_FALSE(tile->opaque);
    EXPECT_EQ(tile->pixels[1000] >> 24, 128u);
    // Premultiplied red is about 255 × 128 / 255 = 128, allowing one step of rounding.
    EXPECT_NEAR(int((tile->pixels[1000] >> 16) & 0xFF), 128, 1); // premultiplied

    const std::string text = "<html>not found</html>";
    // HTML text, a PNG cut in half, and a null buffer of size 0 each give no tile.
    EXPECT_EQ(decodeTile(reinterpret_cast<const unsigned char *>(text.data()), text.size()), nullptr);
    png.resize(png.size() / 2);
    EXPECT_EQ(decodeTile(png.data(), png.size()), nullptr);
    EXPECT_EQ(decodeTile(nullptr, 0), nullptr);

    // A 4000 × 10 image is refused rather than scaled.
    QImage huge(4000, 10, QImage::Format_RGB32);
    huge.fill(Qt::white);
    const auto wide = encoded(huge, "PNG");
    EXPECT_EQ(decodeTile(wide.data(), wide.size()), nullptr);
}

// Qt's own reading of a PNG, premultiplied: what the fast path must match.
std::vector<uint32_t> decodedByQt(const std::vector<unsigned char> &png)
{
    QImage image;
    // A PNG that Qt cannot read gives an empty vector, which no decoded tile matches.
    if (!image.loadFromData(png.data(), int(png.size()), "PNG"))
        return {};
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image.height(); ++y) {
        // Copying image.width() pixels per scanline yields a packed width × height vector whatever
        // the line stride.
        const auto *line = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        pixels.insert(pixels.end(), line, line + image.width());
    }
    return pixels;
}

TEST(RealTiles, TheFastPngPathMatchesQtOnDenseRealImagery)
{
    const fs::path tree = fs::path(polytrace::test::sharedDataPath("tiles/natural_earth/5"));
    // Without the shared data the test skips, with the path in its message.
    if (!fs::exists(tree))
        GTEST_SKIP() << "no " << tree << ": real tiles not available";
    int decoded = 0;
    for (const auto &entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<unsigned char> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto fast = decodePngTile(png.data(), png.size());
        ASSERT_NE(fast, nullptr) << entry.path();
        EXPECT_EQ(fast->pixels, decodedByQt(png)) << entry.path();
        // The opaque flag must be true exactly when every alpha is 255.
        EXPECT_EQ(fast->opaque,
                  std::all_of(fast->pixels.begin(), fast->pixels.end(), [](uint32_t p) { return p >> 24 == 255; }))
            << entry.path();
        ++decoded;
    }
    // A folder without a single regular file fails rather than passing empty.
    EXPECT_GT(decoded, 0);
}

TEST(TileDecoder, TheFastPngPathMatchesQtPixelForPixel)
{
    // Noise over gradients, so the encoder uses every row filter, and every
    // alpha from 0 to 255.
    std::vector<std::vector<unsigned char>> pngs;
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
        QImage image(256, 256, format);
        uint32_t seed = 12345;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // A linear congruential generator; seed >> 28 keeps the top four bits, noise
                // 0..15.
                seed = seed * 1103515245u + 12345u;
                const int noise = int(seed >> 28);
                image.setPixel(x, y, qRgba((x + noise) & 255, (y * 3 + noise) & 255, (x ^ y) & 255, (x + y * 7) & 255));
            }
        pngs.push_back(encoded(image, "PNG"));
    }
    for (size_t i = 0; i < pngs.size(); ++i) {
        const auto fast = decodePngTile(pngs[i].data(), pngs[i].size());
        ASSERT_NE(fast, nullptr) << i;
        EXPECT_EQ(fast->pixels, decodedByQt(pngs[i])) << i;
        // The RGB32 image has no alpha channel, so its tile must be opaque; the ARGB one is opaque
        // only if every alpha is 255.
        EXPECT_EQ(fast->opaque, i == 0 || std::all_of(fast->pixels.begin(), fast->pixels.end(), [](uint32_t p) {
                                    return p >> 24 == 255;
                                }));
    }

    // Damaged or other PNGs are left to the general decoder.
    const std::vector<unsigned char> good = pngs[1];
    auto flipped = good;
    // Flipping one bit in the middle of the file lands inside the image data, so that chunk's CRC
    // no longer matches.
    flipped[good.size() / 2] ^= 0x40; // inside the image data: its CRC fails
    auto cut = good;
    // Dropping the last 20 bytes cuts off the 12-byte IEND chunk and part of the data before it.
    cut.resize(good.size() - 20);
    QImage small(100, 100, QImage::Format_RGB32);
    small.fill(Qt::blue);
    QImage grey(256, 256, QImage::Format_Grayscale8);
    grey.fill(77);
    // Checksums right, the image stream wrong: not zlib, or too short.
    auto chunk = [](std::vector<unsigned char> &png, const char *type, std::vector<unsigned char> body) {
        const auto n = uint32_t(body.size());
        png.insert(png.end(), {uchar(n >> 24), uchar(n >> 16), uchar(n >> 8), uchar(n)});
        const size_t at = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), body.begin(), body.end());
        const auto crc = uint32_t(crc32(0L, png.data() + at, uInt(body.size() + 4)));
        png.insert(png.end(), {uchar(crc >> 24), uchar(crc >> 16), uchar(crc >> 8), uchar(crc)});
    };
    auto handMade = [&](std::vector<unsigned char> stream) {
        std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // IHDR: width 256, height 256, bit depth 8, colour type 6 (RGBA), then compression, filter
        // and interlace 0.
        chunk(png, "IHDR", {0, 0, 1, 0, 0, 0, 1, 0, 8, 6, 0, 0, 0});
        chunk(png, "IDAT", std::move(stream));
        chunk(png, "IEND", {});
        return png;
    };
    // 1000 zero bytes make a valid zlib stream, but 256 rows need 256 × (1 + 256 × 4) = 262400
    // bytes.
    std::vector<unsigned char> shortStream(64);
    uLongf shortSize = uLongf(shortStream.size());
    const std::vector<unsigned char> rows(1000, 0);
    compress(shortStream.data(), &shortSize, rows.data(), uLong(rows.size()));
    shortStream.resize(shortSize);
    // The fast path must refuse each of these: damaged, cut, not 256 × 256, greyscale, a non-zlib
    // stream, and a stream too short.
    for (const auto &png : {flipped, cut, encoded(small, "PNG"), encoded(grey, "PNG"),
                            handMade({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}), handMade(shortStream)})
        EXPECT_EQ(decodePngTile(png.data(), png.size()), nullptr);
    // The general decoder also refuses the damaged PNG yet still decodes the good opaque one.
    EXPECT_EQ(decodeTile(flipped.data(), flipped.size()), nullptr);
    EXPECT_NE(decodeTile(pngs[0].data(), pngs[0].size()), nullptr);
}

} // namespace
