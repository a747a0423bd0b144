/*
 * Simulates one vehicle second by second over a RoadGraph and appends one CSV line per tracker
 * record to m_csv through emit. Time m_t moves only through the waits, setInput and driveTo. emit
 * drops records after the week, at a second already recorded, or inside a NoData window. driveTo
 * plans the fastest path and sets speed caps per segment and per junction (turns, red lights, an
 * optional speeding stretch). It then steps speed and distance once a second with braking
 * lookahead. Every call draws from the one m_rng, so the output depends on the order of calls.
 */
#include "vehicle_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace demo {

namespace {

// Metres per degree of latitude; the constructor scales it by cos(lat0) for longitude.
constexpr double kMetresPerDegree = 111320.0;
constexpr double kBrake = 2.2; // comfortable deceleration, m/s^2

std::string isoTime(std::int64_t t)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Smallest angle between two bearings, 0..180: 350 and 10 give 340, folded to 20.
double angleDiff(double a, double b)
{
    double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

} // namespace

VehicleSim::VehicleSim(const RoadGraph &graph, double lat0, double lon0, Rng rng, int startNode)
    : m_graph(graph)
    , m_lat0(lat0)
    , m_lon0(lon0)
    , m_metresPerDegLon(kMetresPerDegree * std::cos(lat0 * kPi / 180.0))
    , m_rng(rng)
    , m_node(startNode)
    , m_pos(graph.pos(startNode))
    , m_lastFix(m_pos)
{
}

void VehicleSim::addOutage(Outage kind, std::int64_t from, std::int64_t to)
{
    m_outages.push_back({kind, from, to});
}

bool VehicleSim::inOutage(Outage kind) const
{
    for (const Window &w : m_outages)
        if (w.kind == kind && m_t >= w.from && m_t < w.to)
            return true;
    return false;
}

double VehicleSim::terrain(Vec2 p) const
{
    return 165 + 22 * std::sin(p.x / 3100 + 0.3) + 15 * std::cos(p.y / 2300) - 0.002 * p.y;
}

void VehicleSim::emit(double speedMs)
{
    // Timestamps must rise strictly, so there is at most one record per second. A rejected call
    // returns before any random draw and uses up no randomness.
    if (m_t > kWeekEnd || m_t <= m_lastT || inOutage(Outage::NoData))
        return;
    m_lastT = m_t;
    ++m_records;

    const bool fix = !m_inTunnel && !inOutage(Outage::NoFix);
    // Satellites and GSM level drift as clamped random walks and are truncated to int when
    // written.
    m_sats = std::clamp(m_sats + m_rng.uniform(-0.6, 0.6), 6.0, 12.0);
    m_gsm = std::clamp(m_gsm + m_rng.uniform(-1.5, 1.5), 9.0, 31.0);
    Vec2 p = m_pos;
    double speedKmh = 0;
    int sats = static_cast<int>(m_sats);
    int gsm = static_cast<int>(m_gsm);
    if (fix) {
        // The written position gets up to 1.2 m of noise, while m_lastFix keeps the exact position
        // for later no-fix records.
        p = p + Vec2{m_rng.uniform(-1.2, 1.2), m_rng.uniform(-1.2, 1.2)};
        m_lastFix = m_pos;
        if (speedMs > 0.05)
            speedKmh = std::max(0.0, speedMs * 3.6 + m_rng.uniform(-0.4, 0.4));
    } else {
        // Without a fix a tracker repeats the last known position.
        p = m_lastFix;
        // Without a fix only 0..2 satellites are reported; the GSM level drops to 1..6 only inside
        // a tunnel.
        sats = m_rng.range(0, 2);
        if (m_inTunnel)
            gsm = m_rng.range(1, 6);
    }
    double power;
    if (inOutage(Outage::PowerCut))
        power = m_rng.uniform(0.0, 0.4);
    else if (m_engine)
        power = m_rng.uniform(13.6, 14.2);
    else
        power = m_rng.uniform(12.2, 12.7);
    // The altitude comes from the position actually written and is 12 m lower inside a tunnel.
    const int altitude = static_cast<int>(std::lround(terrain(p) + m_rng.uniform(-3, 3) - (m_inTunnel ? 12 : 0)));
    char inputs[9];
    // Input 1 (bit 0) is the first character of the field.
    for (int k = 0; k < 8; ++k)
        inputs[k] = (m_inputs >> k) & 1u ? '1' : '0';
    inputs[8] = '\0';

    char line[192];
    // Columns: time, longitude, latitude, speed km/h, course, altitude, fix flag, satellites, GSM,
    // voltage, inputs. A course of 359.6 rounds to 360, and % 360 makes it 0.
    std::snprintf(line, sizeof line, "%s,%.6f,%.6f,%.1f,%d,%d,%d,%d,%d,%.1f,%s\n", isoTime(m_t).c_str(),
                  m_lon0 + p.x / m_metresPerDegLon, m_lat0 + p.y / kMetresPerDegree, speedKmh,
                  static_cast<int>(std::lround(m_course)) % 360, altitude, fix ? 1 : 0, sats, gsm, power, inputs);
    m_csv += line;
    // Updated only when a record is written, so driveTo's 15-degree test compares against the last
    // course sent.
    m_lastCourse = m_course;
}

void VehicleSim::standStill(std::int64_t until, bool engine, std::int64_t interval)
{
    m_engine = engine;
    m_inTunnel = false;
    // Records the current second first; if that second is already recorded, emit drops it.
    emit(0);
    while (m_t < until) {
        // The last step is cut short at until. Interval 120 over 300 s gives records at +120, +240
        // and +300.
        m_t = std::min(until, m_t + interval);
        emit(0);
    }
}

void VehicleSim::waitUntil(std::int64_t t, bool engine)
{
    // Trackers report sparsely while parked and more often with the engine idling.
    standStill(std::max(m_t, t), engine, engine ? 30 : 120);
}

void VehicleSim::wait(std::int64_t seconds, bool engine)
{
    waitUntil(m_t + seconds, engine);
}

void VehicleSim::setInput(int number, bool on)
{
    // number 1..8 maps to bits 0..7.
    const unsigned bit = 1u << (number - 1);
    const unsigned next = on ? (m_inputs | bit) : (m_inputs & ~bit);
    if (next == m_inputs)
        return;
    // Moves time one second past the last record, so emit does not drop the record of the change.
    if (m_t <= m_lastT)
        m_t = m_lastT + 1;
    m_inputs = next;
    // A change of an input is sent at once, as trackers do.
    emit(0);
}

bool VehicleSim::driveTo(int target, const DriveStyle &style)
{
    if (target == m_node)
        return true;
    const std::vector<int> path = m_graph.fastestPath(m_node, target);
    // An empty path means target cannot be reached; target == m_node was handled above.
    if (path.size() < 2)
        return false;

    const std::size_t n = path.size() - 1; // segments
    std::vector<Vec2> pts(path.size());
    std::vector<double> cum(path.size(), 0);
    std::vector<double> segCap(n);
    std::vector<bool> segTunnel(n);
    std::vector<int> segType(n);
    for (std::size_t k = 0; k < path.size(); ++k)
        pts[k] = m_graph.pos(path[k]);
    // Decided once for the whole drive. The chance is drawn even when the style says Always, so
    // the random stream stays the same either way.
    const bool tunnelJam = m_rng.chance(0.3) || style.tunnelJam == DriveStyle::Jam::Always;
    for (std::size_t k = 0; k < n; ++k) {
        cum[k + 1] = cum[k] + distance(pts[k], pts[k + 1]);
        const Edge *e = m_graph.edgeBetween(path[k], path[k + 1]);
        // Without an edge between the two nodes the segment counts as a street.
        segType[k] = e ? e->type : road::kStreet;
        segTunnel[k] = e && e->tunnel;
        // Speeds in m/s after /3.6. A street at pace 1 gives about 38 km/h, or 10.6 m/s. A jammed
        // tunnel is held to 12 km/h whatever its class.
        double cap = roadSpeedKmh(segType[k]) * style.pace * m_rng.uniform(0.95, 1.05);
        if (segType[k] == road::kMotorway)
            cap = std::min(cap, 87.0);
        if (segTunnel[k])
            cap = tunnelJam ? 12.0 : std::min(cap, 60.0);
        segCap[k] = std::min(cap, style.capKmh) / 3.6;
    }
    // Turns slow the vehicle; some junctions of main roads have a red light.
    std::vector<double> vertexCap(path.size(), 1e9);
    std::vector<int> redLight(path.size(), 0);
    // 1e9 means no limit at a vertex; 0 means the vehicle must stop there, and the destination
    // always is such a stop.
    vertexCap.back() = 0;
    for (std::size_t k = 1; k < n; ++k) {
        const double turn = angleDiff(bearingDeg(pts[k - 1], pts[k]), bearingDeg(pts[k], pts[k + 1]));
        if (turn > 25)
            vertexCap[k] = std::max(4.5, 14.0 - 0.1 * (turn - 25));
        // Classes numbered from kPrincipal through kCollector count as main roads here.
        const bool mainIn = segType[k - 1] >= road::kPrincipal && segType[k - 1] <= road::kCollector;
        const bool mainOut = segType[k] >= road::kPrincipal && segType[k] <= road::kCollector;
        if (m_graph.degree(path[k]) >= 3 && (mainIn || mainOut)) {
            // Going straight on along a main road can give a red of 8..55 s. Entering a main road
            // from a minor one can give a wait of 2..12 s.
            if (mainIn && mainOut && turn < 60 && m_rng.chance(0.3))
                redLight[k] = m_rng.range(8, 55);
            else if (!mainIn && mainOut && m_rng.chance(0.4))
                redLight[k] = m_rng.range(2, 12);
        }
        if (redLight[k])
            vertexCap[k] = 0;
    }
    // Now and then a driver pushes well past the limit on the ring road.
    double fastFrom = -1, fastTo = -1, fastCap = 0;
    {
        std::vector<double> ringStarts;
        // Candidates are motorway segments outside tunnels with more than 2 km of the drive left
        // after their start. The stretch is picked only from the first half of these.
        for (std::size_t k = 0; k < n; ++k)
            if (segType[k] == road::kMotorway && !segTunnel[k] && cum[n] - cum[k] > 2000)
                ringStarts.push_back(cum[k]);
        if (ringStarts.size() >= 4 && m_rng.chance(style.speedingChance)) {
            fastFrom = ringStarts[static_cast<std::size_t>(m_rng.range(0, static_cast<int>(ringStarts.size()) / 2))];
            fastTo = fastFrom + m_rng.uniform(700, 1800);
            fastCap = std::min(style.capKmh, m_rng.uniform(97, 118)) / 3.6;
        }
    }

    m_engine = true;
    double s = 0;
    double v = 0;
    double mood = 1.0; // slow drift of the driver's pace
    std::size_t seg = 0;
    std::size_t nextStop = 1;
    // Moves nextStop to the next vertex with cap 0. The last vertex is such a stop, so nextStop
    // never passes path.size() - 1.
    auto advanceStop = [&] {
        while (nextStop < path.size() && vertexCap[nextStop] > 0)
            ++nextStop;
    };
    advanceStop();
    std::int64_t lastEmit = m_t;
    emit(0);
    while (true) {
        while (seg + 1 < n && s >= cum[seg + 1])
            ++seg;
        mood = std::clamp(mood + m_rng.uniform(-0.015, 0.015), 0.93, 1.05);
        double allowed = segCap[seg] * mood;
        if (segType[seg] == road::kMotorway)
            allowed = std::min(allowed, 88.0 / 3.6); // the ring's limit is 90
        if (s >= fastFrom && s <= fastTo && segType[seg] == road::kMotorway && !segTunnel[seg])
            allowed = fastCap;
        // Within 450 m ahead, speed is held to what braking at kBrake can bring down to each later
        // vertex or segment cap: v = sqrt(cap² + 2·kBrake·d). A stop 100 m ahead allows sqrt(440),
        // about 21 m/s.
        for (std::size_t k = seg + 1; k < path.size() && cum[k] - s < 450; ++k) {
            const double room = std::max(0.0, cum[k] - s);
            allowed = std::min(allowed, std::sqrt(vertexCap[k] * vertexCap[k] + 2 * kBrake * room));
            if (k < n)
                allowed = std::min(allowed, std::sqrt(segCap[k] * segCap[k] + 2 * kBrake * room));
        }
        const double v0 = v;
        // Speeds up by 0.7 to 1.1 times accel per second, or slows by at most 2.6 m/s per second.
        v = v < allowed ? std::min(allowed, v + style.accel * m_rng.uniform(0.7, 1.1)) : std::max(allowed, v - 2.6);
        // At a stop line the lookahead allows 0, so without this floor the vehicle would never
        // reach stopAt.
        v = std::max(v, 1.2); // creep the last metres to a stop line
        // Distance of this one-second step, taking the mean of the old and new speed.
        double step = 0.5 * (v0 + v);
        ++m_t;
        const double stopAt = cum[nextStop];
        bool stopped = false;
        // Snaps exactly onto the stop so that a fast step never overshoots a light or the
        // destination.
        if (s + step >= stopAt) {
            s = stopAt;
            v = 0;
            stopped = true;
        } else {
            s += step;
        }
        while (seg + 1 < n && s >= cum[seg + 1])
            ++seg;
        // The 1e-9 guards against a zero-length segment between two nodes at the same position.
        const double into = std::clamp((s - cum[seg]) / std::max(1e-9, cum[seg + 1] - cum[seg]), 0.0, 1.0);
        m_pos = lerp(pts[seg], pts[seg + 1], into);
        m_course = bearingDeg(pts[seg], pts[seg + 1]);
        m_inTunnel = segTunnel[seg];

        // 16.7 m/s is about 60 km/h; above it records come every 10 s instead of every 5.
        const std::int64_t interval = v > 16.7 ? 10 : 5;
        // A record is also written on stopping, on moving off from rest, or after a turn of 15
        // degrees or more.
        if (stopped || v0 < 0.1 || m_t - lastEmit >= interval || angleDiff(m_course, m_lastCourse) >= 15) {
            emit(v);
            lastEmit = m_t;
        }
        if (stopped) {
            if (nextStop == path.size() - 1)
                break;
            // Waiting at a light: the engine idles, records every ten seconds.
            const std::int64_t until = m_t + redLight[nextStop];
            while (m_t < until) {
                m_t = std::min(until, m_t + 10);
                emit(0);
            }
            lastEmit = m_t;
            ++nextStop;
            advanceStop();
        }
    }
    // After arrival the vehicle sits exactly on the target node, outside any tunnel.
    m_inTunnel = false;
    m_node = target;
    m_pos = pts.back();
    return true;
}

} // namespace demo
