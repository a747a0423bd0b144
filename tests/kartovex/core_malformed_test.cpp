// Malformed input gives no map or a partial one, never a crash, and the
// reader counts what it dropped.
#include "kartovex/kartovex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace kartovex;

namespace {

// CRLF header with code page 1251 and two levels; on its own it yields NotAMap, as the headerOnly
// row shows.
const std::string kHeader =
    "[IMG ID]\r\nID=1\r\nName=Test\r\nCodePage=1251\r\nLevels=2\r\nLevel0=24\r\nLevel1=20\r\n[END-IMG ID]\r\n";
// One valid two-point polyline; most rows put it first so a map survives beside the broken object.
const std::string kGoodLine = "[POLYLINE]\r\nType=0x6\r\nLabel=Main\r\nData0=(55.0,37.0),(55.1,37.1)\r\n[END]\r\n";

// One table row: the status parseMpBuffer must return, how many objects it keeps and how many it
// counts in brokenObjects.
struct Malformed {
    const char *name;
    std::string text;
    ParseStatus status;
    std::size_t objects; // kept
    std::uint32_t broken; // counted as dropped
};

// gtest prints a failing parameter through this, so only the row's name appears.
std::ostream &operator<<(std::ostream &os, const Malformed &m)
{
    return os << m.name;
}

// Builds n bytes from the low byte of each mt19937 draw with a fixed seed, so every run sees the
// same junk, NULs, brackets and line ends included.
std::string junk(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

class MalformedInput : public testing::TestWithParam<Malformed> { };

// Rows whose only object is broken, or that lack a valid header, expect NotAMap; rows with a good
// object expect Ok plus exact kept and dropped counts.
TEST_P(MalformedInput, GivesNoMapOrAPartialOne)
{
    const Malformed &m = GetParam();
    ParseLimits limits;
    limits.maxLineBytes = 4096; // small, so overlong lines are cheap to make
    const ParseResult r = parseMpBuffer(m.text, limits);
    EXPECT_EQ(r.status, m.status);
    // On Ok a map must exist with a valid extent; on any other status no map may be returned at
    // all.
    if (r.status == ParseStatus::Ok) {
        ASSERT_TRUE(r.map);
        EXPECT_EQ(r.map->objects.size(), m.objects);
        EXPECT_EQ(r.map->stats.brokenObjects, m.broken);
        EXPECT_TRUE(r.map->extent.valid());
    } else {
        EXPECT_FALSE(r.map);
    }
}

// The name generator gives each row its name field, so every case is listed and reported under
// that name.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedInput,
    testing::Values(
        Malformed{"empty", "", ParseStatus::NotAMap, 0, 0},
        Malformed{"headerOnly", kHeader, ParseStatus::NotAMap, 0, 0},
        Malformed{"truncatedInsideData", kHeader + kGoodLine + "[POLYGON]\r\nType=0x50\r\nData0=(55.0,37.0),(55.1,37.",
                  ParseStatus::Ok, 1, 1},
        Malformed{"missingEndAtEof",
                  kHeader + kGoodLine + "[POLYLINE]\r\nType=0x6\r\nData0=(55.0,37.0),(55.1,37.1)\r\n", ParseStatus::Ok,
                  1, 1},
        Malformed{"missingEndBeforeNextSection",
                  kHeader + "[POLYLINE]\r\nType=0x6\r\nData0=(55.0,37.0),(55.1,37.1)\r\n" + kGoodLine, ParseStatus::Ok,
                  1, 1},
        Malformed{"lettersForCoordinates", kHeader + kGoodLine + "[POI]\r\nType=0x2f01\r\nData0=(abc,def)\r\n[END]\r\n",
                  ParseStatus::Ok, 1, 1},
        Malformed{"latitudeOutOfRange", kHeader + kGoodLine + "[POI]\r\nType=0x2f01\r\nData0=(95.0,37.0)\r\n[END]\r\n",
                  ParseStatus::Ok, 1, 1},
        Malformed{"hugeCoordinates",
                  kHeader + kGoodLine + "[POLYLINE]\r\nType=0x6\r\nData0=(1e308,37),(55,1e999999)\r\n[END]\r\n",
                  ParseStatus::Ok, 1, 1},
        Malformed{"nanCoordinates", kHeader + kGoodLine + "[POI]\r\nType=0x2f01\r\nData0=(nan,inf)\r\n[END]\r\n",
                  ParseStatus::Ok, 1, 1},
        Malformed{"missingType", kHeader + kGoodLine + "[POI]\r\nData0=(55.0,37.0)\r\n[END]\r\n", ParseStatus::Ok, 1,
                  1},
        Malformed{"badType", kHeader + kGoodLine + "[POI]\r\nType=banana\r\nData0=(55.0,37.0)\r\n[END]\r\n",
                  ParseStatus::Ok, 1, 1},
        Malformed{"onlyBadObjects", kHeader + "[POI]\r\nType=0x2f01\r\nData0=(555,37)\r\n[END]\r\n",
                  ParseStatus::NotAMap, 0, 0},
        Malformed{"tooShortLineIsDroppedObject",
                  kHeader + "[POLYLINE]\r\nType=0x6\r\nData0=(55.0,37.0)\r\n[END]\r\n" + kGoodLine, ParseStatus::Ok, 1,
                  1},
        Malformed{"binaryJunk", junk(65536, 7), ParseStatus::NotAMap, 0, 0},
        Malformed{"junkBetweenObjects", kHeader + kGoodLine + junk(5000, 3) + "\r\n" + kGoodLine, ParseStatus::Ok, 2,
                  0},
        Malformed{"utf16File", std::string("\xff\xfe[\0I\0M\0G\0 \0I\0D\0]\0", 18), ParseStatus::NotAMap, 0, 0},
        Malformed{"overlongLineSkipped",
                  kHeader + kGoodLine + "[POLYLINE]\r\nType=0x6\r\nData0=" + std::string(100000, '(') +
                      "\r\n[END]\r\n" + kGoodLine,
                  ParseStatus::Ok, 2, 1},
        Malformed{"unknownAndUnusedSectionsSkipped",
                  kHeader +
                      "[COUNTRIES]\r\nCountry1=X\r\n[END-COUNTRIES]\r\n[Routing]\r\nx=1\r\n[END]\r\n[WEIRD STUFF]\r\n"
                      "Data0=(55.0,37.0),(55.1,37.1)\r\n[END]\r\n" +
                      kGoodLine,
                  ParseStatus::Ok, 1, 0},
        Malformed{"levelOutOfRange",
                  kHeader + "[POLYLINE]\r\nType=0x6\r\nData12=(55.0,37.0),(55.1,37.1)\r\n[END]\r\n" + kGoodLine,
                  ParseStatus::Ok, 1, 1},
        Malformed{"bareBracketsAndNuls", kHeader + "[\r\n]\r\n[[[[\r\n" + std::string("\0\0\0=\0\r\n", 7) + kGoodLine,
                  ParseStatus::Ok, 1, 0},
        Malformed{"lonelyCrLineEnds",
                  "[IMG ID]\rCodePage=1252\r[END-IMG ID]\r[POI]\rType=0x2f01\rData0=(1.5,2.5)\r[END]\r",
                  ParseStatus::Ok, 1, 0}),
    [](const testing::TestParamInfo<Malformed> &info) { return std::string(info.param.name); });

TEST(Malformed, OverlongLinesAreCounted)
{
    ParseLimits limits;
    limits.maxLineBytes = 100;
    // The 1000-byte comment line exceeds the 100-byte limit, so it is counted once in badLines,
    // and the good line after it must still be read.
    const ParseResult r = parseMpBuffer(kHeader + "; " + std::string(1000, 'x') + "\n" + kGoodLine, limits);
    ASSERT_EQ(r.status, ParseStatus::Ok);
    EXPECT_EQ(r.map->stats.badLines, 1u);
}

TEST(Malformed, PointLimitBoundsMemory)
{
    ParseLimits limits;
    // The first good line uses two of the three points allowed; each later two-point line would
    // exceed the limit, so all five are dropped as broken.
    limits.maxPoints = 3;
    std::string text = kHeader + kGoodLine;
    for (int i = 0; i < 5; ++i)
        text += kGoodLine;
    const ParseResult r = parseMpBuffer(text, limits);
    ASSERT_EQ(r.status, ParseStatus::Ok);
    EXPECT_EQ(r.map->objects.size(), 1u);
    EXPECT_EQ(r.map->stats.brokenObjects, 5u);
    EXPECT_LE(r.map->points.size(), 3u);
}

TEST(Malformed, MissingFileAndDirectory)
{
    // A missing path must give FileMissing; a directory only has to fail, with no particular
    // status required.
    EXPECT_EQ(parseMpFile("/nonexistent/kartovex/map.mp").status, ParseStatus::FileMissing);
    EXPECT_NE(parseMpFile(std::filesystem::temp_directory_path().string()).status, ParseStatus::Ok);
}

TEST(Malformed, StreamingReadAcrossChunkBoundaries)
{
    // Lines longer than the reader's 1 MiB chunk and CRLF split across reads.
    std::string text = kHeader + "[POLYLINE]\r\nType=0x6\r\nData0=";
    // Sixty thousand 22-byte pairs plus the closing pair make one Data0 line of 60001 points,
    // about 1.3 MB and longer than one chunk.
    for (int i = 0; i < 60000; ++i)
        text += "(55.123456,37.123456),";
    text += "(55.2,37.2)\r\n[END]\r\n";
    // Spaces pad the text to one byte short of a 1 MiB multiple, so the CR appended next ends a
    // chunk and its LF starts the following one.
    while (text.size() % (1 << 20) != (1 << 20) - 1)
        text += ' ';
    text += "\r\n" + kGoodLine;
    const auto path = std::filesystem::temp_directory_path() / "kartovex_chunks_test.mp";
    {
        // The inner scope closes the stream, so the file is flushed before parseMpFile reads it.
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    const ParseResult r = parseMpFile(path.string());
    // The file is removed before the assertions, so a failed check still leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_EQ(r.status, ParseStatus::Ok);
    ASSERT_EQ(r.map->objects.size(), 2u);
    EXPECT_EQ(r.map->parts[0].pointCount, 60001u);
    EXPECT_EQ(r.map->stats.brokenObjects, 0u);
}

TEST(Labels, CodePagesAndEscapes)
{
    std::string s;
    // Windows-1251 bytes become two-byte UTF-8 sequences.
    appendAsUtf8(s, "\xcf\xf0\xe8\xe2\xe5\xf2", 1251);
    EXPECT_EQ(s, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"); // Привет
    s.clear();
    appendAsUtf8(s, "Caf\xe9 \x80", 1252);
    EXPECT_EQ(s, "Caf\xC3\xA9 \xE2\x82\xAC");
    s.clear();
    // Byte 0xFF is not valid UTF-8, so it becomes the replacement character U+FFFD.
    appendAsUtf8(s, "ok\xff", 65001);
    EXPECT_EQ(s, "ok\xEF\xBF\xBD");
    s.clear();
    appendAsUtf8(s, "\xC3\xA9t\xC3\xA9", 0); // unlabelled but valid UTF-8 stays
    EXPECT_EQ(s, "\xC3\xA9t\xC3\xA9");

    // The ~[0x2a] escape is stripped from the text and recorded as the shield flag.
    const CleanLabel shield = cleanLabel("~[0x2a]I-95");
    EXPECT_EQ(shield.text, "I-95");
    EXPECT_TRUE(shield.flags & LabelShield);
    EXPECT_EQ(cleanLabel("~[0x1e]Main~[0x1f] Street").text, "Main Street");
    // Text after a ~[0x1d] escape is dropped, keeping only what precedes it.
    EXPECT_EQ(cleanLabel("Elm~[0x1d]Old Elm").text, "Elm");
    // Inner whitespace runs collapse to one space and the ends are trimmed.
    EXPECT_EQ(cleanLabel("  two\t spaces ").text, "two spaces");
    EXPECT_TRUE(cleanLabel("~[INTERSTATE]5").flags & LabelShield);
    EXPECT_EQ(cleanLabel("~[0x2").text, "~[0x2"); // an unterminated escape is kept as text
}

TEST(Labels, HeaderCodePageAppliesToLabels)
{
    // Code page 1251 comes only from the header, yet it must decode both the header name and the
    // object's label.
    const std::string text = "[IMG ID]\nCodePage=1251\nName=\xcc\xe8\xf0\n[END-IMG "
                             "ID]\n[POI]\nType=0x2f01\nLabel=\xc4\xee\xec\nData0=(55,37)\n[END]\n";
    const ParseResult r = parseMpBuffer(text);
    ASSERT_EQ(r.status, ParseStatus::Ok);
    EXPECT_EQ(r.map->header.name, "\xD0\x9C\xD0\xB8\xD1\x80"); // Мир
    EXPECT_EQ(r.map->label(r.map->objects[0]), "\xD0\x94\xD0\xBE\xD0\xBC"); // Дом
}

} // namespace
