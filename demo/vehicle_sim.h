#pragma once
// Drives one vehicle through the city second by second and records what its
// tracker would send: position, speed, course, fix quality, GSM level, supply
// voltage and the eight digital inputs.
#include "rng.h"
#include "road_graph.h"

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// 2010-08-30T00:00:00Z, the Monday the demo week starts.
constexpr std::int64_t kWeekStart = 1283126400;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeekEnd = kWeekStart + 7 * kDay - 1;

struct DriveStyle {
    double pace = 1.0; // share of the free-flow speed the driver keeps
    double speedingChance = 0.1; // per drive that uses the ring road
    double capKmh = 200; // vehicle's own limit (a sweeper at work)
    double accel = 1.2; // m/s^2
    enum class Jam { Sometimes, Always } tunnelJam = Jam::Sometimes;
};

enum class Outage { PowerCut, NoData, NoFix };

class VehicleSim {
public:
    VehicleSim(const RoadGraph &graph, double lat0, double lon0, Rng rng, int startNode);

    std::int64_t now() const { return m_t; }
    int node() const { return m_node; }
    Vec2 pos() const { return m_pos; }

    void waitUntil(std::int64_t t, bool engine);
    void wait(std::int64_t seconds, bool engine);
    void setInput(int number, bool on); // number 1..8
    // Drives to a node along the fastest path; false when it cannot be reached.
    bool driveTo(int target, const DriveStyle &style);
    void addOutage(Outage kind, std::int64_t from, std::int64_t to);

    const std::string &csv() const { return m_csv; }
    std::size_t records() const { return m_records; }

private:
    void emit(double speedMs);
    void standStill(std::int64_t until, bool engine, std::int64_t interval);
    bool inOutage(Outage kind) const;
    double terrain(Vec2 p) const;

    const RoadGraph &m_graph;
    double m_lat0, m_lon0, m_metresPerDegLon;
    Rng m_rng;
    int m_node;
    Vec2 m_pos;
    Vec2 m_lastFix;
    std::int64_t m_t = kWeekStart;
    std::int64_t m_lastT = kWeekStart - 1;
    double m_course = 0;
    double m_lastCourse = 0;
    bool m_engine = false;
    bool m_inTunnel = false;
    unsigned m_inputs = 0;
    double m_sats = 9;
    double m_gsm = 22;
    struct Window {
        Outage kind;
        std::int64_t from, to;
    };
    std::vector<Window> m_outages;
    std::string m_csv;
    std::size_t m_records = 0;
};

} // namespace demo
