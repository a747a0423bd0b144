// The generated map through the program's own vector-map reader: every
// object parses, the Windows-1251 labels decode, the levels are all usable.
#include "kartovex/mp_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(DemoMapReader, ProgramReaderReadsEveryObject)
{
    const fs::path dir = fs::temp_directory_path() / ("demomap-reader-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string cmd =
        std::string("'") + DEMOWORLD_EXE + "' --seed 20100830 --out '" + dir.string() + "' > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    const kartovex::ParseResult result = kartovex::parseMpFile((dir / "MapFile.mp").string());
    fs::remove_all(dir);
    ASSERT_EQ(result.status, kartovex::ParseStatus::Ok);
    const kartovex::MapData &map = *result.map;
    EXPECT_EQ(map.stats.brokenObjects, 0u);
    EXPECT_EQ(map.stats.badLines, 0u);
    EXPECT_EQ(map.stats.skippedSections, 0u);
    EXPECT_GE(map.stats.points, 200u);
    EXPECT_GE(map.stats.lines, 200u);
    EXPECT_GE(map.stats.areas, 50u);
    EXPECT_EQ(map.header.codePage, 1251);
    EXPECT_EQ(map.header.name, "Заречинск");
    EXPECT_EQ(map.header.levelCount, map.header.declaredLevels);
    EXPECT_GE(map.header.levelCount, 4);
    // About 15 x 10 km around 55.1 N 36.6 E.
    EXPECT_NEAR(map.extent.minLat, 55.06, 0.01);
    EXPECT_NEAR(map.extent.maxLat, 55.15, 0.01);
    EXPECT_NEAR(map.extent.minLon, 36.52, 0.01);
    EXPECT_NEAR(map.extent.maxLon, 36.76, 0.01);

    std::set<std::string> labels;
    int coarse = 0;
    for (const auto &o : map.objects) {
        labels.insert(std::string(map.label(o)));
        coarse += o.kind != kartovex::ObjectKind::Point && map.visibleAt(o, 3) && !map.partsAt(o, 3).empty();
    }
    EXPECT_TRUE(labels.count("Кольцевая автодорога"));
    EXPECT_TRUE(labels.count("река Ясенка"));
    EXPECT_TRUE(labels.count("ж/д Москва — Калуга"));
    // The overview level still shows the ring, the big roads, the water and the forest.
    EXPECT_GE(coarse, 10);
}
