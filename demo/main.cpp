// Generates the demo world: the city map MapFile.mp and the demo-fleet folder
// (groups, vehicles and a week of telemetry) that the tracking server seeds
// its database from.
//
//   polytrace-demoworld --seed N --out DIR [--verbose]
//
// The same seed always gives byte-identical files. Output is written beside
// the final names first and moved into place, so a reader never sees half a world.
#include "city.h"
#include "fleet.h"
#include "fleet_week.h"
#include "polish_map.h"
#include "road_graph.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &path, const std::string &bytes)
{
    // Binary mode keeps the bytes unchanged, which the byte-identical output for a seed relies on.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checking the stream after close catches failures to open, write or flush alike.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

int usage()
{
    std::cerr << "usage: polytrace-demoworld --seed N --out DIR [--verbose]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t seed = 0;
    bool haveSeed = false;
    fs::path outDir;
    bool verbose = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--seed" && k + 1 < argc) {
            const std::string value = argv[++k];
            // The whole value must parse as an unsigned number: "12x" or a leading sign is
            // rejected. A repeated flag simply overwrites the earlier value.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
            if (ec != std::errc() || end != value.data() + value.size()) {
                std::cerr << "polytrace-demoworld: bad seed '" << value << "'\n";
                return 2;
            }
            haveSeed = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--out" && k + 1 < argc) {
            outDir = argv[++k];
        } else {
            return usage();
        }
    }
    if (!haveSeed || outDir.empty())
        return usage();

    const fs::path mapTmp = outDir / "MapFile.mp.tmp";
    const fs::path fleetTmp = outDir / "demo-fleet.tmp";
    try {
        fs::create_directories(outDir);
        const demo::City city = demo::generateCity(seed);
        const demo::RoadGraph graph(city);

        std::ostringstream map;
        const demo::MapStats stats = demo::writePolishMap(city, map);
        writeFile(mapTmp, map.str());

        // Clears a temporary folder left behind by an earlier interrupted run, so no stale
        // telemetry files mix in.
        fs::remove_all(fleetTmp);
        fs::create_directories(fleetTmp / "telemetry");
        const demo::Fleet fleet = demo::demoFleet();
        writeFile(fleetTmp / "groups.csv", demo::groupsCsv(fleet));
        writeFile(fleetTmp / "vehicles.csv", demo::vehiclesCsv(fleet));
        std::size_t totalRecords = 0;
        std::size_t totalBytes = 0;
        for (std::size_t k = 0; k < fleet.vehicles.size(); ++k) {
            const auto &v = fleet.vehicles[k];
            // Each vehicle gets the same seed plus its position in the fleet.
            const demo::VehicleWeek week = demo::simulateWeek(city, graph, v, static_cast<int>(k), seed);
            writeFile(fleetTmp / "telemetry" / (std::to_string(v.device) + ".csv"), week.csv);
            if (verbose)
                std::printf("vehicle %6d: %7zu records, %5.2f MB\n", v.device, week.records,
                            static_cast<double>(week.csv.size()) / 1e6);
            totalRecords += week.records;
            totalBytes += week.csv.size();
        }

        // Renames happen only after every file is written; the old demo-fleet is removed first
        // because renaming onto a non-empty directory fails.
        fs::rename(mapTmp, outDir / "MapFile.mp");
        fs::remove_all(outDir / "demo-fleet");
        fs::rename(fleetTmp, outDir / "demo-fleet");
        std::printf("map: %d POI, %d polylines, %d polygons, %.2f MB; telemetry: %zu records, %.1f MB\n", stats.pois,
                    stats.polylines, stats.polygons, static_cast<double>(map.str().size()) / 1e6, totalRecords,
                    static_cast<double>(totalBytes) / 1e6);
    } catch (const std::exception &e) {
        std::cerr << "polytrace-demoworld: " << e.what() << '\n';
        // Leave no half-written output behind; earlier complete output stays.
        std::error_code ec;
        // The error_code overloads keep cleanup from throwing again while an exception is already
        // being handled.
        fs::remove(mapTmp, ec);
        fs::remove_all(fleetTmp, ec);
        return 1;
    }
    return 0;
}
