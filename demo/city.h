#pragma once
// The generated city: nodes and ways of the road network, water, green and
// built-up areas, the railway and the points of interest, all in local metres.
#include "geo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// Garmin road classes used for ways.
namespace road {
constexpr int kMotorway = 0x01;
constexpr int kPrincipal = 0x02;
constexpr int kArterial = 0x03;
constexpr int kCollector = 0x04;
constexpr int kStreet = 0x06;
constexpr int kLane = 0x07;
} // namespace road

struct Way {
    int type = road::kStreet;
    std::string name; // UTF-8, may be empty
    std::vector<int> nodes; // indices into City::nodes
    bool tunnel = false;
};

struct Area {
    int type = 0;
    std::string name;
    std::vector<Vec2> ring; // implicitly closed
    int endLevel = -1; // -1: by type
};

struct Line {
    int type = 0;
    std::string name;
    std::vector<Vec2> pts;
};

enum class PoiRole { Other, Fuel, Depot, Shop, Food, Site, Quarry, Landfill, Service, Parking };

struct Poi {
    int type = 0;
    std::string name;
    Vec2 pos;
    int node = -1; // road node a vehicle drives to
    PoiRole role = PoiRole::Other;
};

struct City {
    std::string name;
    double lat0 = 0; // south-west corner of the local frame
    double lon0 = 0;
    double width = 0; // metres
    double height = 0;
    std::vector<Vec2> nodes;
    std::vector<Way> ways;
    std::vector<Area> areas;
    std::vector<Line> lines;
    std::vector<Poi> pois;
    // Depot POI index per fleet group (0 delivery, 1 taxi, 2 special vehicles).
    int depot[3] = {-1, -1, -1};
    // Road nodes at the two portals of the ring's tunnel.
    int tunnelPortal[2] = {-1, -1};
};

City generateCity(std::uint64_t seed);

} // namespace demo
