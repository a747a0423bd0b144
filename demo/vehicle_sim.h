#pragma once
// Drives one vehicle through the city second by second and records what its
// tracker would send: position, speed, course, fix quality, GSM level, supply
// voltage and the eight digital inputs.
#include "road_graph.h"
#include "rng.h"

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// 2010-08-30T00:00:00Z, the Monday the demo week starts.
constexpr std::int64_t kWeekStart = 1283126400;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeekEnd = kWeekStart + 7 * kDay - 1;

struct DriveStyle {
    double pace = 1.0;           // share of the free-flow speed the driver keeps
    double speedingChance = 0.1; // per drive that uses the ring road
    double capKmh = 200;         // vehicle's own limit (a sweeper at work)
    double accel = 1.2;          // m/s^2
    enum class Jam { Sometimes, Always } tunnelJam = Jam::Sometimes;
};

enum class Outage { PowerCut, NoData, NoFix };

class VehicleSim {
public:
    VehicleSim(const RoadGraph& graph, double lat0, double lon0, Rng rng, int startNode);

    std::int64_t now() const { return t_; }
    int node() const { return node_; }
    Vec2 pos() const { return pos_; }

    void waitUntil(std::int64_t t, bool engine);
    void wait(std::int64_t seconds, bool engine);
    void setInput(int number, bool on); // number 1..8
    // Drives to a node along the fastest path; false when it cannot be reached.
    bool driveTo(int target, const DriveStyle& style);
    void addOutage(Outage kind, std::int64_t from, std::int64_t to);

    const std::string& csv() const { return csv_; }
    std::size_t records() const { return records_; }

private:
    void emit(double speedMs);
    void standStill(std::int64_t until, bool engine, std::int64_t interval);
    bool inOutage(Outage kind) const;
    double terrain(Vec2 p) const;

    const RoadGraph& graph_;
    double lat0_, lon0_, metresPerDegLon_;
    Rng rng_;
    int node_;
    Vec2 pos_;
    Vec2 lastFix_;
    std::int64_t t_ = kWeekStart;
    std::int64_t lastT_ = kWeekStart - 1;
    double course_ = 0;
    double lastCourse_ = 0;
    bool engine_ = false;
    bool inTunnel_ = false;
    unsigned inputs_ = 0;
    double sats_ = 9;
    double gsm_ = 22;
    struct Window {
        Outage kind;
        std::int64_t from, to;
    };
    std::vector<Window> outages_;
    std::string csv_;
    std::size_t records_ = 0;
};

} // namespace demo
