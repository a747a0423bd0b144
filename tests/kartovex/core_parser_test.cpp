// The reader on the real topographic sheets and the mapsoft edge cases.
#include "kartovex/kartovex.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kartovex;

namespace {

// Returns null when the file is absent, so callers skip; when the file exists, a non-Ok status is
// recorded as a failure but the map is still returned.
std::unique_ptr<MapData> openReal(const std::string &name)
{
    const auto path = kartovexMapDir() / name;
    if (!std::filesystem::exists(path))
        return nullptr;
    ParseResult r = parseMpFile(path.string());
    EXPECT_EQ(r.status, ParseStatus::Ok) << path;
    return std::move(r.map);
}

// The expected per-sheet counts of points, lines and areas, and the extent in degrees.
struct RealMap {
    const char *file;
    unsigned points, lines, areas;
    double minLat, maxLat, minLon, maxLon;
};

class RealMaps : public testing::TestWithParam<RealMap> { };

// Beyond its own counts and extent, every sheet must parse with no broken objects, code page 1251,
// levels 0 to 3, 22 bits at level 0 and 17 at level 3.
TEST_P(RealMaps, OpensWithExtentLevelsAndCounts)
{
    const RealMap &m = GetParam();
    auto map = openReal(m.file);
    if (!map)
        GTEST_SKIP() << "real map " << m.file << " not found under " << kartovexMapDir();
    EXPECT_EQ(map->stats.points, m.points);
    EXPECT_EQ(map->stats.lines, m.lines);
    EXPECT_EQ(map->stats.areas, m.areas);
    EXPECT_EQ(map->stats.brokenObjects, 0u);
    EXPECT_EQ(map->objects.size(), std::size_t(m.points + m.lines + m.areas));
    // A tolerance of 1e-4 degrees absorbs coordinate rounding in the sheets.
    EXPECT_NEAR(map->extent.minLat, m.minLat, 1e-4);
    EXPECT_NEAR(map->extent.maxLat, m.maxLat, 1e-4);
    EXPECT_NEAR(map->extent.minLon, m.minLon, 1e-4);
    EXPECT_NEAR(map->extent.maxLon, m.maxLon, 1e-4);
    EXPECT_EQ(map->minLevel(), 0);
    EXPECT_EQ(map->maxLevel(), 3);
    EXPECT_EQ(map->header.codePage, 1251);
    EXPECT_EQ(map->header.levelBits[0], 22);
    EXPECT_EQ(map->header.levelBits[3], 17);
}

INSTANTIATE_TEST_SUITE_P(Sheets, RealMaps,
                         testing::Values(RealMap{"n37-038.mp", 654, 5344, 4994, 54.6666, 55.0000, 36.4980, 36.9982},
                                         RealMap{"n37-074.mp", 5, 72, 124, 53.6666, 53.9999, 36.4982, 36.9982},
                                         RealMap{"n37-043.mp", 2, 6, 0, 54.6666, 54.9999, 38.9981, 39.4982}),
                         [](const testing::TestParamInfo<RealMap> &info) {
                             // "n37-038.mp" -> "n37_038": a case name ctest can list
                             std::string name = info.param.file;
                             // Everything from the first dot on is cut, and dashes become
                             // underscores.
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(RealMapDetails, SeveralDataLinesAreSeparatePartsAndLabelsAreCyrillic)
{
    auto map = openReal("n37-038.mp");
    if (!map)
        GTEST_SKIP() << "real map "
                     << "n37-038.mp"
                     << " not found under " << kartovexMapDir();
    // 10 999 Data0 lines in 10 992 objects: the extra lines became parts.
    EXPECT_EQ(map->parts.size(), 10999u);
    // The sheet frame comes first: an unclosed 4-point polyline of type 0x7e.
    const MapObject &frame = map->objects.front();
    EXPECT_EQ(frame.kind, ObjectKind::Line);
    EXPECT_EQ(frame.type, 0x7eu);
    EXPECT_EQ(map->partsAt(frame, 0).front().pointCount, 4u);
    // Labels are Windows-1251 bytes: they decode to Cyrillic UTF-8 with no
    // replacement characters.
    EXPECT_EQ(map->label(map->objects[1]),
              "\xD0\x92\xD1\x8B\xD1\x81\xD0\xBE\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x87\xD0\xB8"); // Высокиничи
    // Counts labelled objects, and among them those holding byte 0xD0 or 0xD1, the lead bytes of
    // UTF-8 Cyrillic letters.
    std::size_t cyrillic = 0, labelled = 0;
    for (const MapObject &o : map->objects) {
        if (o.labelLength == 0)
            continue;
        ++labelled;
        const std::string_view l = map->label(o);
        // No label may contain U+FFFD, which would mean a byte failed to decode.
        EXPECT_EQ(l.find("\xEF\xBF\xBD"), std::string_view::npos);
        cyrillic += (l.find('\xD0') != std::string_view::npos || l.find('\xD1') != std::string_view::npos) ? 1 : 0;
    }
    EXPECT_EQ(labelled, 881u); // every Label= line of the sheet
    EXPECT_GT(cyrillic, 200u);
}

TEST(EdgeCases, CommentsOddCaseAndLevels)
{
    auto map = openReal("edgecases/f1.mp");
    if (!map)
        GTEST_SKIP() << "real map "
                     << "edgecases/f1.mp"
                     << " not found under " << kartovexMapDir();
    // The sheet must open with levels 0 to 3 even though its header key is written in odd case.
    EXPECT_EQ(map->maxLevel(), 3);
    EXPECT_EQ(map->header.levelBits[1], 21); // written LEVEL1=
    ASSERT_EQ(map->objects.size(), 7u);
    // Frame with Data0, Data1, Data2: each level picks its own geometry.
    const MapObject &framed = map->objects[1];
    EXPECT_EQ(map->partsAt(framed, 0).front().pointCount, 4u);
    EXPECT_EQ(map->partsAt(framed, 1).front().pointCount, 3u);
    EXPECT_EQ(map->partsAt(framed, 2).front().pointCount, 2u);
    EXPECT_TRUE(map->partsAt(framed, 3).empty()); // no EndLevel: not beyond its last DataN
    // Only Data1: absent at level 0, shown at level 1.
    const MapObject &onlyData1 = map->objects[2];
    EXPECT_TRUE(map->partsAt(onlyData1, 0).empty());
    EXPECT_EQ(map->partsAt(onlyData1, 1).size(), 1u);
    // EndLevel=2 with Data0 only: Data0 geometry up to level 2.
    const MapObject &area = map->objects[5];
    EXPECT_EQ(area.kind, ObjectKind::Area);
    EXPECT_FALSE(map->partsAt(area, 2).empty());
    EXPECT_TRUE(map->partsAt(area, 3).empty());
    EXPECT_EQ(map->label(map->objects[3]), "\xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD1\x81"); // Спасс
}

TEST(EdgeCases, DeclaredLevelsBeyondTheDefinedOnesAreCapped)
{
    auto map = openReal("edgecases/f6_levels12_but4.mp");
    if (!map)
        GTEST_SKIP() << "real map "
                     << "edgecases/f6_levels12_but4.mp"
                     << " not found under " << kartovexMapDir();
    // declaredLevels keeps the header's Levels=12, while maxLevel follows the four levels the file
    // actually defines.
    EXPECT_EQ(map->header.declaredLevels, 12);
    EXPECT_EQ(map->maxLevel(), 3);
}

TEST(EdgeCases, NoBlankLinesBetweenSectionsAndOddCodepageKey)
{
    auto map = openReal("edgecases/f11a.mp");
    if (!map)
        GTEST_SKIP() << "real map "
                     << "edgecases/f11a.mp"
                     << " not found under " << kartovexMapDir();
    EXPECT_EQ(map->header.codePage, 1251);
    EXPECT_EQ(map->objects.size(), 14u);
    EXPECT_EQ(map->stats.brokenObjects, 0u);
}

TEST(SpatialIndexTest, QueryMatchesBruteForce)
{
    auto map = openReal("n37-038.mp");
    if (!map)
        GTEST_SKIP() << "real map "
                     << "n37-038.mp"
                     << " not found under " << kartovexMapDir();
    // The index is built from the parsed map; each query must return the same indices as the
    // brute-force scan, in the same ascending order, since whole vectors are compared.
    const SpatialIndex index(*map);
    const GeoBox boxes[] = {
        {36.70, 54.80, 36.72, 54.81}, // a zoomed-in view
        {36.0, 54.0, 38.0, 56.0}, // everything
        {36.9982, 54.7, 37.5, 54.8}, // touching the east edge
        {10.0, 10.0, 11.0, 11.0}, // elsewhere
    };
    // The boxes cover a zoomed-in view, everything, a box touching the east edge and a region with
    // no objects.
    for (const GeoBox &box : boxes) {
        std::vector<std::uint32_t> expected;
        for (std::uint32_t i = 0; i < map->objects.size(); ++i)
            if (map->objects[i].box.intersects(box))
                expected.push_back(i);
        EXPECT_EQ(index.query(box), expected);
    }
    // The zoomed-in box must return fewer than one twentieth of all objects, so the index really
    // prunes rather than returning everything.
    EXPECT_LT(index.query(boxes[0]).size(), map->objects.size() / 20);
}

} // namespace
