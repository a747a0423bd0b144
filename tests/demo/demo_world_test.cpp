// The demo world as its consumers see it: the same seed gives the same bytes,
// mkgmap compiles the map, and the fleet's telemetry holds every kind of
// event the tracking server reports.
#include "cp1251.h"
#include "demo_csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace demotest;

namespace {

constexpr std::int64_t kWeekStart = 1283126400; // 2010-08-30T00:00:00Z
// This is the last second of the seven days, 1283731199; each telemetry file must end within ten
// minutes of it.
constexpr std::int64_t kWeekEnd = kWeekStart + 7 * std::int64_t{86400} - 1;

// Runs the generator through the shell, sending stdout and stderr to <out>.log beside the output
// folder, and returns the raw std::system status, which is 0 when the command exits 0.
int runGenerator(const std::string &seed, const fs::path &out)
{
    const std::string cmd = std::string("'") + DEMOWORLD_EXE + "' --seed " + seed + " --out '" + out.string() +
        "' > '" + (out.string() + ".log") + "' 2>&1";
    return std::system(cmd.c_str());
}

// Maps each regular file's path, relative to root, to its full bytes, so that two trees can be
// compared by name and content.
std::map<std::string, std::string> filesUnder(const fs::path &root)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    return files;
}

// Skips the header row and throws on any row that does not have exactly 11 fields; stoi and stod
// throw on non-numeric text, and a malformed time becomes -1.
std::vector<Fix> readTelemetry(const fs::path &file)
{
    const auto rows = parseCsv(readFile(file));
    std::vector<Fix> fixes;
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const auto &r = rows[k];
        if (r.size() != 11)
            throw std::runtime_error(file.string() + ": row " + std::to_string(k) + " has " + std::to_string(r.size()) +
                                     " fields");
        Fix f;
        f.t = parseIsoUtc(r[0]);
        f.lon = std::stod(r[1]);
        f.lat = std::stod(r[2]);
        f.speed = std::stod(r[3]);
        f.course = std::stoi(r[4]);
        f.altitude = std::stoi(r[5]);
        // Only the exact text "1" counts as valid.
        f.valid = r[6] == "1";
        f.satellites = std::stoi(r[7]);
        f.gsm = std::stoi(r[8]);
        f.power = std::stod(r[9]);
        f.inputs = r[10];
        fixes.push_back(f);
    }
    return fixes;
}

// Flat-earth approximation using 111320 m per degree of latitude, with longitude scaled by the
// cosine of a's latitude; for example, 0.001 degrees of latitude is about 111 m.
double metresBetween(const Fix &a, const Fix &b)
{
    const double dy = (a.lat - b.lat) * 111320.0;
    const double dx = (a.lon - b.lon) * 111320.0 * std::cos(a.lat * 3.14159265358979 / 180);
    return std::hypot(dx, dy);
}

// Russian registration numbers use the twelve letters that look alike in Latin script.
bool isRussianPlate(const std::string &utf8)
{
    // Converting to Windows-1251 makes each Cyrillic letter one byte, so positions can be indexed;
    // the pattern is one letter, three digits, two letters, then two or three digits, giving 8 or
    // 9 bytes.
    const std::string s = demo::utf8ToCp1251(utf8);
    const std::string letters = demo::utf8ToCp1251("АВЕКМНОРСТУХ");
    // These lambdas do no bounds check; the size test comes first in the && chain below, so they
    // never read past the end.
    auto letter = [&](std::size_t i) { return letters.find(s[i]) != std::string::npos; };
    auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
    return (s.size() == 8 || s.size() == 9) && letter(0) && digit(1) && digit(2) && digit(3) && letter(4) &&
        letter(5) && digit(6) && digit(7) && (s.size() == 8 || digit(8));
}

// Generates three worlds once for the whole suite: a and b from the same seed, c from another;
// most tests read only a.
class DemoWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id in the path keeps parallel runs from sharing a folder, and any leftover
        // folder from an earlier run is removed first.
        m_root = new fs::path(fs::temp_directory_path() / ("demoworld-test-" + std::to_string(::getpid())));
        fs::remove_all(*m_root);
        fs::create_directories(*m_root);
        m_status[0] = runGenerator("20100830", *m_root / "a");
        m_status[1] = runGenerator("20100830", *m_root / "b");
        m_status[2] = runGenerator("7", *m_root / "c");
    }
    static void TearDownTestSuite()
    {
        // The error_code overload keeps teardown from throwing if the removal fails.
        std::error_code ec;
        fs::remove_all(*m_root, ec);
        delete m_root;
        m_root = nullptr;
    }
    // Every test fails up front if any of the three generator runs failed, even though only one
    // test reads c.
    void SetUp() override
    {
        for (int s : m_status)
            ASSERT_EQ(s, 0) << "generator failed; see logs under " << m_root->string();
    }
    static fs::path world() { return *m_root / "a"; }
    static fs::path fleet() { return world() / "demo-fleet"; }

    // Keys are device numbers taken from each file name's stem, so 200511.csv gives 200511; a
    // non-numeric name makes stoi throw.
    static std::map<int, std::vector<Fix>> allTelemetry()
    {
        std::map<int, std::vector<Fix>> out;
        for (const auto &entry : fs::directory_iterator(fleet() / "telemetry"))
            out[std::stoi(entry.path().stem().string())] = readTelemetry(entry.path());
        return out;
    }

    static fs::path *m_root;
    static int m_status[3];
};

fs::path *DemoWorld::m_root = nullptr;
// -1 marks a generator that has not run, and SetUp fails on it.
int DemoWorld::m_status[3] = {-1, -1, -1};

TEST_F(DemoWorld, SameSeedGivesByteIdenticalFiles)
{
    const auto a = filesUnder(*m_root / "a");
    const auto b = filesUnder(*m_root / "b");
    ASSERT_GE(a.size(), 15u); // map, two registries, a dozen telemetry files
    ASSERT_EQ(a.size(), b.size());
    for (const auto &[name, bytes] : a) {
        ASSERT_TRUE(b.count(name)) << name;
        // Comparing with == instead of EXPECT_EQ keeps whole file contents out of the failure
        // message.
        EXPECT_TRUE(bytes == b.at(name)) << name << " differs between two runs with the same seed";
    }
}

TEST_F(DemoWorld, OtherSeedGivesOtherWorld)
{
    const auto a = filesUnder(*m_root / "a");
    const auto c = filesUnder(*m_root / "c");
    EXPECT_NE(a.at("MapFile.mp"), c.at("MapFile.mp"));
    EXPECT_NE(a.at("demo-fleet/telemetry/200511.csv"), c.at("demo-fleet/telemetry/200511.csv"));
    // The registries are fixed: other programs refer to these devices.
    EXPECT_EQ(a.at("demo-fleet/vehicles.csv"), c.at("demo-fleet/vehicles.csv"));
}

TEST_F(DemoWorld, MapIsPolishFormatInWindows1251WithCrlf)
{
    const std::string map = readFile(world() / "MapFile.mp");
    ASSERT_FALSE(map.empty());
    // Every LF must be preceded by a CR; i > 0 guards against an LF at the first byte.
    for (std::size_t i = map.find('\n'); i != std::string::npos; i = map.find('\n', i + 1))
        ASSERT_TRUE(i > 0 && map[i - 1] == '\r') << "bare line feed at byte " << i;
    // Labels are single-byte Windows-1251, not UTF-8.
    EXPECT_NE(map.find("Label=" + demo::utf8ToCp1251("Кольцевая автодорога") + "\r\n"), std::string::npos);
    EXPECT_EQ(map.find("\xD0\x9A"), std::string::npos) << "UTF-8 Cyrillic found";

    // Header checks look only before the first [END-IMG ID], so keys inside object sections cannot
    // satisfy them.
    const std::size_t headerEnd = map.find("[END-IMG ID]\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    const std::string header = map.substr(0, headerEnd);
    EXPECT_NE(header.find("[IMG ID]\r\n"), std::string::npos);
    EXPECT_NE(header.find("\r\nCodePage=1251\r\n"), std::string::npos);
    EXPECT_NE(header.find("\r\nLblCoding=9\r\n"), std::string::npos);
    std::smatch m;
    // Levels=N gives the level count; the loop below then requires one line for each of Level0
    // through LevelN-1.
    ASSERT_TRUE(std::regex_search(header, m, std::regex("\r\nLevels=(\\d+)\r\n")));
    const int levels = std::stoi(m[1]);
    ASSERT_GE(levels, 4);
    for (int l = 0; l < levels; ++l)
        EXPECT_NE(header.find("\r\nLevel" + std::to_string(l) + "="), std::string::npos) << l;

    // Every object: a type, levels within range, one DataN per level, coordinates in the city.
    std::map<std::string, std::set<int>> types;
    std::map<std::string, int> counts;
    // The search starts after the header, and [^\[]* stops at the next bracket, so each match
    // spans one object from its tag to its [END] and its body must contain no '['.
    const std::regex section("\\[(POI|POLYLINE|POLYGON)\\]\r\n([^\\[]*)\\[END\\]\r\n");
    // Matches one coordinate pair with exactly six decimals, latitude first.
    const std::regex coord("\\((-?\\d+\\.\\d{6}),(-?\\d+\\.\\d{6})\\)");
    for (auto it = std::sregex_iterator(map.begin() + static_cast<std::ptrdiff_t>(headerEnd), map.end(), section);
         it != std::sregex_iterator(); ++it) {
        const std::string kind = (*it)[1];
        const std::string body = (*it)[2];
        ++counts[kind];
        std::smatch t;
        ASSERT_TRUE(std::regex_search(body, t, std::regex("Type=0x([0-9a-f]+)\r\n"))) << body;
        types[kind].insert(std::stoi(t[1], nullptr, 16));
        ASSERT_TRUE(std::regex_search(body, t, std::regex("EndLevel=(\\d+)\r\n"))) << body;
        const int endLevel = std::stoi(t[1]);
        // With 4 levels, EndLevel may be 0, 1 or 2.
        EXPECT_LT(endLevel, levels - 1) << "the top level stays empty";
        // Lines and areas carry their own, simplified geometry for each level; a point has one.
        for (int l = 0; l <= levels; ++l) {
            const bool has = body.find("Data" + std::to_string(l) + "=") != std::string::npos;
            EXPECT_EQ(has, kind == "POI" ? l == 0 : l <= endLevel) << "Data" << l << " in " << body.substr(0, 200);
        }
        const std::size_t data0 = body.find("Data0=");
        // Only the coordinates on the Data0 line are checked; its length is the distance from
        // data0 to the next CRLF.
        const std::string line = body.substr(data0, body.find("\r\n", data0) - data0);
        int points = 0;
        for (auto c = std::sregex_iterator(line.begin(), line.end(), coord); c != std::sregex_iterator(); ++c) {
            const double lat = std::stod((*c)[1]);
            const double lon = std::stod((*c)[2]);
            EXPECT_TRUE(lat > 55.0 && lat < 55.2 && lon > 36.45 && lon < 36.85) << lat << "," << lon;
            ++points;
        }
        // A point needs at least one coordinate, a line two and an area three.
        EXPECT_GE(points, kind == "POI" ? 1 : (kind == "POLYGON" ? 3 : 2));
    }
    EXPECT_GE(counts["POI"], 200);
    EXPECT_GE(counts["POLYLINE"], 200);
    EXPECT_GE(counts["POLYGON"], 50);
    for (int type : {0x01, 0x02, 0x03, 0x04, 0x06, 0x07, 0x14, 0x1f})
        EXPECT_TRUE(types["POLYLINE"].count(type)) << "no line of type " << type;
    for (int type : {0x01, 0x02, 0x13, 0x17, 0x3c, 0x41, 0x46, 0x50})
        EXPECT_TRUE(types["POLYGON"].count(type)) << "no area of type " << type;
    for (int type : {0x2f01, 0x2e02, 0x2f0b})
        EXPECT_TRUE(types["POI"].count(type)) << "no POI of type " << type;
}

TEST_F(DemoWorld, MkgmapCompilesTheMap)
{
    // command -v exits nonzero when mkgmap is absent, so the test is skipped rather than failed.
    if (std::system("command -v mkgmap > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "mkgmap is not installed (Debian package mkgmap); the map was not checked";
    const fs::path out = *m_root / "mkgmap";
    fs::create_directories(out);
    const fs::path log = *m_root / "mkgmap.log";
    // mkgmap runs inside the output folder, with all of its output going to one log, which is
    // printed on any failure.
    const std::string cmd = "cd '" + out.string() + "' && mkgmap --output-dir='" + out.string() + "' '" +
        (world() / "MapFile.mp").string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string output = readFile(log);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Number of MapFailedExceptions: 0"), std::string::npos) << output;
    EXPECT_EQ(output.find("SEVERE"), std::string::npos) << output;
    std::uintmax_t biggest = 0;
    // osmmap.img is left out; only another .img larger than 10000 bytes counts as the compiled
    // map.
    for (const auto &entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".img" && entry.path().filename() != "osmmap.img")
            biggest = std::max(biggest, entry.file_size());
    EXPECT_GT(biggest, 10000u) << "mkgmap produced no map image";
}

TEST_F(DemoWorld, RegistryHasFourGroupsOneEmptyAndAModellessDevice)
{
    const auto groups = parseCsv(readFile(fleet() / "groups.csv"));
    const auto vehicles = parseCsv(readFile(fleet() / "vehicles.csv"));
    ASSERT_EQ(groups.at(0), (std::vector<std::string>{"file_id", "name", "address", "contacts"}));
    ASSERT_EQ(vehicles.at(0),
              (std::vector<std::string>{"device", "group_file_id", "model", "number", "route", "drivers", "alias",
                                        "phone", "checkpoints_file"}));
    // Five rows means the header plus four groups.
    ASSERT_EQ(groups.size(), 5u);
    std::map<std::string, int> perGroup;
    for (std::size_t k = 1; k < groups.size(); ++k)
        perGroup[groups[k][0]] = 0;
    bool modelless42 = false;
    std::set<std::string> devices;
    for (std::size_t k = 1; k < vehicles.size(); ++k) {
        const auto &v = vehicles[k];
        ASSERT_EQ(v.size(), 9u);
        ASSERT_TRUE(perGroup.count(v[1])) << "unknown group " << v[1];
        ++perGroup[v[1]];
        EXPECT_TRUE(devices.insert(v[0]).second) << "device " << v[0] << " twice";
        EXPECT_TRUE(fs::exists(fleet() / "telemetry" / (v[0] + ".csv"))) << v[0];
        EXPECT_TRUE(isRussianPlate(v[3])) << v[0] << ": " << v[3];
        // At least one row must be device 42 with an empty model field.
        modelless42 = modelless42 || (v[0] == "42" && v[2].empty());
    }
    // The header row is excluded from this count.
    EXPECT_GE(vehicles.size() - 1, 10u);
    EXPECT_TRUE(modelless42);
    int empty = 0;
    for (const auto &[id, n] : perGroup)
        empty += n == 0;
    EXPECT_EQ(empty, 1);
}

TEST_F(DemoWorld, TelemetryIsWellFormedAndCoversTheWeek)
{
    // The exact header, ending in a bare LF, unlike the CRLF lines of the map.
    const std::string header = "time,lon,lat,speed,course,altitude,valid,satellites,gsm,power,inputs\n";
    for (const auto &entry : fs::directory_iterator(fleet() / "telemetry")) {
        const std::string text = readFile(entry.path());
        ASSERT_EQ(text.substr(0, header.size()), header) << entry.path();
        const std::vector<Fix> fixes = readTelemetry(entry.path());
        ASSERT_GT(fixes.size(), 1000u);
        EXPECT_EQ(fixes.front().t, kWeekStart) << entry.path();
        EXPECT_GE(fixes.back().t, kWeekEnd - 600) << entry.path();
        EXPECT_LE(fixes.back().t, kWeekEnd) << entry.path();
        for (std::size_t k = 0; k < fixes.size(); ++k) {
            const Fix &f = fixes[k];
            ASSERT_GT(f.t, 0) << entry.path() << " row " << k + 2;
            // Times must strictly increase, which also keeps dt positive in the speed check below.
            if (k) {
                ASSERT_GT(f.t, fixes[k - 1].t) << entry.path() << " row " << k + 2;
            }
            ASSERT_TRUE(f.lat > 55.0 && f.lat < 55.2 && f.lon > 36.45 && f.lon < 36.85)
                << entry.path() << " row " << k + 2;
            ASSERT_TRUE(f.speed >= 0 && f.speed < 150) << f.speed;
            ASSERT_TRUE(f.course >= 0 && f.course < 360);
            ASSERT_TRUE(f.gsm >= 0 && f.gsm <= 31);
            // A fix is valid exactly when it has three or more satellites.
            ASSERT_TRUE(f.valid ? f.satellites >= 3 : f.satellites < 3);
            ASSERT_TRUE(f.power >= 0 && f.power < 30);
            ASSERT_EQ(f.inputs.size(), 8u);
            ASSERT_EQ(f.inputs.find_first_not_of("01"), std::string::npos);
            if (k && f.valid && fixes[k - 1].valid) {
                const double dt = static_cast<double>(f.t - fixes[k - 1].t);
                // The speed implied by two consecutive valid fixes, distance over time times 3.6
                // to get km/h, must stay under 160; for example, 500 m in 10 s is 180 km/h and
                // fails.
                ASSERT_LT(metresBetween(f, fixes[k - 1]) / dt * 3.6, 160) << "jump at row " << k + 2;
            }
        }
    }
}

TEST_F(DemoWorld, TelemetryHoldsEveryEventKind)
{
    const auto fleetData = allTelemetry();
    ASSERT_GE(fleetData.size(), 10u);
    // Records a 0-to-1 change of each input; an input already at 1 in a file's first fix also
    // counts.
    bool inputOn[8] = {};
    int speedingEpisodes = 0;
    bool longNoFix = false, tunnelJam = false, dataGap = false, powerCut = false, standingDay = false;
    for (const auto &[device, fixes] : fleetData) {
        // Per-vehicle run state: each value is -1 outside a run, otherwise the time the run began.
        std::int64_t fastSince = -1, noFixSince = -1;
        const Fix *lastFixBefore = nullptr;
        for (std::size_t k = 0; k < fixes.size(); ++k) {
            const Fix &f = fixes[k];
            for (int i = 0; i < 8; ++i)
                if (f.inputs[static_cast<std::size_t>(i)] == '1' &&
                    (k == 0 || fixes[k - 1].inputs[static_cast<std::size_t>(i)] == '0'))
                    inputOn[i] = true;
            if (f.speed > 90 && fastSince < 0)
                fastSince = f.t;
            if (f.speed <= 90 && fastSince >= 0) {
                // An episode counts only if the speed stayed above 90 for more than 10 s; a run
                // still open at the end of the file is never counted.
                speedingEpisodes += f.t - fastSince > 10;
                fastSince = -1;
            }
            if (!f.valid && noFixSince < 0) {
                noFixSince = f.t;
                // The fix before the first invalid one is the last valid fix; it is null when the
                // file starts without a fix, and then that run cannot count as a tunnel.
                lastFixBefore = k > 0 ? &fixes[k - 1] : nullptr;
            }
            if (f.valid && noFixSince >= 0) {
                longNoFix = longNoFix || f.t - noFixSince >= 60;
                // Minutes without sky and reappearing far away: a slow crawl through the tunnel.
                tunnelJam =
                    tunnelJam || (lastFixBefore && f.t - noFixSince >= 180 && metresBetween(*lastFixBefore, f) > 500);
                noFixSince = -1;
            }
            // A single fix below 7 V is enough.
            powerCut = powerCut || f.power < 7;
            // Trackers report at least every two minutes, so ten silent minutes are an outage.
            if (k && f.t - fixes[k - 1].t >= 600)
                dataGap = true;
        }
        // A whole calendar day without moving: every fix of the day within a few metres.
        for (int day = 0; day < 5 && !standingDay; ++day) {
            // Only days 0 to 4 are tried, and the loop stops as soon as any vehicle has a standing
            // day.
            const std::int64_t from = kWeekStart + std::int64_t{day} * 86400, to = from + 86400;
            std::vector<const Fix *> today;
            for (const Fix &f : fixes)
                if (f.t >= from && f.t < to)
                    today.push_back(&f);
            // A day needs at least 100 fixes, so a day with little data is not taken for standing;
            // every fix must have speed 0 and lie within 15 m of the day's first fix.
            bool still = today.size() >= 100;
            for (const Fix *f : today)
                still = still && f->speed == 0 && metresBetween(*f, *today.front()) < 15;
            standingDay = still;
        }
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(inputOn[i]) << "input " << i + 1 << " never switches on";
    EXPECT_GE(speedingEpisodes, 3);
    EXPECT_TRUE(longNoFix) << "no run of fixes without satellites for a minute";
    EXPECT_TRUE(tunnelJam) << "no vehicle loses the sky for minutes while driving";
    EXPECT_TRUE(dataGap) << "no gap of minutes in the data";
    EXPECT_TRUE(powerCut) << "supply never drops below 7 V";
    EXPECT_TRUE(standingDay) << "no vehicle stands still a whole weekday";
}

TEST_F(DemoWorld, WorkingVehiclesParkSeveralTimesADay)
{
    // Parks as a fleet server counts them: standing (under 3 km/h) for five minutes or more.
    for (const auto &[device, fixes] : allTelemetry()) {
        // Parks are counted on the day their stop began, as a day index from kWeekStart.
        std::map<int, int> parksPerDay;
        std::int64_t since = -1;
        for (const Fix &f : fixes) {
            // Invalid fixes neither start nor end a stop.
            if (!f.valid)
                continue;
            if (f.speed < 3) {
                if (since < 0)
                    since = f.t;
            } else {
                // A stop ends at the first valid fix at 3 km/h or more and counts if it lasted 300
                // s or longer; for example, standing from 08:00 and moving at 08:06 gives 360 s
                // and one park, while a stop still open at the end of the file is not counted.
                if (since >= 0 && f.t - since >= 300)
                    ++parksPerDay[static_cast<int>((since - kWeekStart) / 86400)];
                since = -1;
            }
        }
        int workingDays = 0;
        // Days without any park are absent from the map, so they never count as working days.
        for (const auto &[day, parks] : parksPerDay) {
            EXPECT_LE(parks, 30) << "device " << device << " day " << day;
            workingDays += parks >= 3;
        }
        EXPECT_GE(workingDays, 3) << "device " << device << " hardly works";
    }
}

TEST(Cp1251, EncodesRussianTextAndPunctuation)
{
    EXPECT_EQ(demo::utf8ToCp1251("Ёлка №5 «А-я» ё"),
              std::string("\xA8\xEB\xEA\xE0 \xB9"
                          "5 \xAB\xC0-\xFF\xBB \xB8"));
    // Plain ASCII passes through unchanged.
    EXPECT_EQ(demo::utf8ToCp1251("plain ASCII, 0x2f01"), "plain ASCII, 0x2f01");
    // 19 bytes, because each letter, the slash, the dash and each space become one byte.
    EXPECT_EQ(demo::utf8ToCp1251("ж/д Москва — Калуга").size(), 19u);
}

TEST(Cp1251, RejectsWhatItCannotEncode)
{
    // A character outside the code page throws std::invalid_argument, as do the malformed inputs
    // below.
    EXPECT_THROW(demo::utf8ToCp1251("中"), std::invalid_argument);
    EXPECT_THROW(demo::utf8ToCp1251("\xD0"), std::invalid_argument); // truncated sequence
    EXPECT_THROW(demo::utf8ToCp1251("\xD0\x41"), std::invalid_argument); // bad continuation byte
    EXPECT_THROW(demo::utf8ToCp1251("\xFF"), std::invalid_argument);
}

} // namespace
