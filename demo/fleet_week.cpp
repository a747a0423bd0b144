/*
 * Simulates one vehicle's week of driving and returns it as a track CSV and a list of records.
 * Week sorts the city's points of interest by role, gives the vehicle a random stream and a
 * driving style, and hands a VehicleSim that starts at the depot node. run() registers fixed
 * incidents, runs one role-specific routine for each of seven days and pads the track to the end
 * of the week. Every routine calls driveTo, wait, waitUntil and setInput on the shared simulator
 * one after another, so each call moves the simulated clock forward from where the previous one
 * left it; an input stays on from setInput(true) until setInput(false).
 */
#include "fleet_week.h"

#include "vehicle_sim.h"

#include <algorithm>
#include <stdexcept>

namespace demo {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kMinute = 60;

enum Input { kDoor = 1, kTipper = 2, kFuelCap = 3, kFareLight = 4, kPanic = 5, kFridge = 6, kBeacon = 7, kBoom = 8 };

class Week {
public:
    // Members are initialised in declaration order, so m_rng and m_depot are ready before m_sim
    // takes a fork of the stream and the start node. city.depot[v.depotGroup] must be a valid POI
    // index; -1 would index outside pois.
    Week(const City &city, const RoadGraph &graph, const VehicleSpec &v, int index, std::uint64_t seed)
        : m_city(city)
        , m_v(v)
        , m_index(index)
        , m_rng(Rng(seed).fork(0xF1EE7ull + static_cast<std::uint64_t>(v.device)))
        , m_depot(city.pois[static_cast<std::size_t>(city.depot[v.depotGroup])].node)
        , m_sim(graph, city.lat0, city.lon0, m_rng.fork(1), m_depot)
    {
        // POI indices are grouped by PoiRole value; the 16 slots must cover every role value.
        for (std::size_t k = 0; k < city.pois.size(); ++k)
            m_byRole[static_cast<int>(city.pois[k].role)].push_back(static_cast<int>(k));
        // pick() draws from range(0, size - 1), which has no valid result on an empty list, so a
        // missing role fails here at construction instead. Depot is left out because the depot
        // node comes from city.depot.
        for (PoiRole needed : {PoiRole::Fuel, PoiRole::Shop, PoiRole::Food, PoiRole::Site, PoiRole::Quarry,
                               PoiRole::Landfill, PoiRole::Service, PoiRole::Parking, PoiRole::Other})
            if (m_byRole[static_cast<int>(needed)].empty())
                throw std::runtime_error("the city has no place of role " + std::to_string(static_cast<int>(needed)));
        // A per-vehicle speed factor between 0.97 and 1.06; taxis speed more often and accelerate
        // harder, while dumpers and cranes accelerate most gently.
        m_style.pace = m_rng.uniform(0.97, 1.06);
        m_style.speedingChance = v.role == Role::Taxi ? 0.25 : 0.08;
        m_style.accel = v.role == Role::Taxi ? 1.6 : (v.role == Role::Dumper || v.role == Role::Crane ? 0.8 : 1.2);
    }

    VehicleWeek run()
    {
        // Outages are registered before any day runs, so every window lies ahead of the simulation
        // clock.
        planIncidents();
        for (int day = 0; day < 7; ++day) {
            // Day 0 starts at kWeekStart and each later day adds kDay; day 2 is the Wednesday
            // named in craneDay.
            const std::int64_t start = kWeekStart + day * kDay;
            switch (m_v.role) {
            case Role::Delivery:
            case Role::Reefer:
                deliveryDay(day, start);
                break;
            case Role::Taxi:
                taxiDay(day, start);
                break;
            case Role::Dumper:
                dumperDay(day, start);
                break;
            case Role::Crane:
                craneDay(day, start);
                break;
            case Role::Sweeper:
                sweeperDay(day, start);
                break;
            case Role::Tow:
                towDay(day, start);
                break;
            }
        }
        // Whatever routine ran last, the track is padded with the engine off up to kWeekEnd, so
        // every vehicle's week has the same end.
        m_sim.waitUntil(kWeekEnd, false);
        VehicleWeek out;
        out.csv = "time,lon,lat,speed,course,altitude,valid,satellites,gsm,power,inputs\n" + m_sim.csv();
        out.records = m_sim.records();
        return out;
    }

private:
    // Draws a POI of the role uniformly and returns its road node, not the POI index.
    int pick(PoiRole role)
    {
        const auto &list = m_byRole[static_cast<int>(role)];
        return m_city
            .pois[static_cast<std::size_t>(
                list[static_cast<std::size_t>(m_rng.range(0, static_cast<int>(list.size()) - 1))])]
            .node;
    }
    // Up to 30 draws looking for a node within `within` metres in straight line of the current
    // position; if none is close, one more unrestricted draw is returned, so a node always comes
    // back.
    int pickNear(PoiRole role, double within)
    {
        for (int attempt = 0; attempt < 30; ++attempt) {
            const int n = pick(role);
            if (distance(m_city.nodes[static_cast<std::size_t>(n)], m_sim.pos()) < within)
                return n;
        }
        return pick(role);
    }
    int pickAnyDestination()
    {
        // Repeated roles weight the draw: Shop and Other each have 2 chances in 7, Food, Parking
        // and Service 1 in 7.
        static constexpr PoiRole kRoles[] = {PoiRole::Shop,  PoiRole::Shop,    PoiRole::Food,   PoiRole::Other,
                                             PoiRole::Other, PoiRole::Parking, PoiRole::Service};
        return pick(kRoles[m_rng.range(0, 6)]);
    }
    // Compares POI positions, not their road nodes, and returns the node of the closest one; -1
    // only for an empty role list, which the constructor excludes for the roles used here.
    int nearest(PoiRole role)
    {
        int best = -1;
        double bestD = 1e18;
        for (int k : m_byRole[static_cast<int>(role)]) {
            const double d = distance(m_city.pois[static_cast<std::size_t>(k)].pos, m_sim.pos());
            if (d < bestD) {
                bestD = d;
                best = m_city.pois[static_cast<std::size_t>(k)].node;
            }
        }
        return best;
    }
    // Always the first POI of the role, so every vehicle uses the same quarry and landfill.
    int poiNode(PoiRole role)
    {
        return m_city.pois[static_cast<std::size_t>(m_byRole[static_cast<int>(role)].front())].node;
    }

    void drive(int node, const DriveStyle *style = nullptr) { m_sim.driveTo(node, style ? *style : m_style); }
    // Random duration in seconds between lo and hi minutes, for example minutes(2, 6) gives 120 to
    // 360 seconds.
    std::int64_t minutes(int lo, int hi) { return m_rng.range(lo * 60, hi * 60); }
    // Holds the input on for the given seconds, with the engine on or off as asked, then switches
    // it off.
    void pulse(int input, std::int64_t seconds, bool engine)
    {
        m_sim.setInput(input, true);
        m_sim.wait(seconds, engine);
        m_sim.setInput(input, false);
    }
    // Waits with the engine off until `at`, then idles 2 to 6 minutes before the first drive.
    void startEngine(std::int64_t at)
    {
        m_sim.waitUntil(at, false);
        m_sim.wait(minutes(2, 6), true);
    }

    void refuel()
    {
        drive(nearest(PoiRole::Fuel));
        m_sim.wait(m_rng.range(40, 120), false);
        pulse(kFuelCap, minutes(3, 6), false);
        m_sim.wait(m_rng.range(60, 240), false);
    }

    // Without both portals the detour is skipped. The vehicle first drives to the nearer portal
    // without a jam, then to the far one with the jam forced, so the jam falls only on the leg
    // through the tunnel.
    void throughTunnel()
    {
        const int a = m_city.tunnelPortal[0];
        const int b = m_city.tunnelPortal[1];
        if (a < 0 || b < 0)
            return;
        const bool aFirst = distance(m_city.nodes[static_cast<std::size_t>(a)], m_sim.pos()) <
            distance(m_city.nodes[static_cast<std::size_t>(b)], m_sim.pos());
        DriveStyle jam = m_style;
        jam.tunnelJam = DriveStyle::Jam::Always;
        drive(aFirst ? a : b);
        drive(aFirst ? b : a, &jam);
    }

    void lunch()
    {
        drive(pickNear(PoiRole::Food, 3000));
        m_sim.wait(minutes(30, 45), false);
    }

    // Incidents fixed in time so that they fall on known days.
    void planIncidents()
    {
        // For example at(1, 11, 2) is kWeekStart + kDay + 11 × 3600 + 2 × 60, which is day 1 at
        // 11:02.
        const auto at = [](int day, int h, int m) { return kWeekStart + day * kDay + h * kHour + m * kMinute; };
        switch (m_v.device) {
        case 100231: // tracker rebooted on the road: twelve minutes without records
            m_sim.addOutage(Outage::NoData, at(1, 11, 2), at(1, 11, 14));
            break;
        case 200512:
            m_sim.addOutage(Outage::NoData, at(3, 15, 30), at(3, 15, 46));
            break;
        case 200513: // battery disconnected at the taxi park overnight
            m_sim.addOutage(Outage::PowerCut, at(3, 2, 0), at(3, 4, 30));
            break;
        case 42: // loose supply wire while on a call
            m_sim.addOutage(Outage::PowerCut, at(1, 10, 20), at(1, 11, 5));
            break;
        case 300071:
            m_sim.addOutage(Outage::PowerCut, at(4, 9, 0), at(4, 9, 25));
            break;
        default:
            break;
        }
    }

    void deliveryDay(int day, std::int64_t start)
    {
        // Day 6 (Sunday) is off; day 5 has four stops and no lunch.
        if (day == 6)
            return;
        const int stops = day == 5 ? 4 : m_rng.range(8, 12);
        startEngine(start + 7 * kHour + 30 * kMinute + minutes(0, 40));
        pulse(kDoor, minutes(10, 20), false); // loading
        m_sim.wait(m_rng.range(30, 120), true);
        if (m_v.role == Role::Reefer)
            m_sim.setInput(kFridge, true);
        // With four stops the refuel comes before stop 1, 2 or 3, never before the first; lunch
        // comes before stop stops/2, for example the sixth of ten.
        const int fuelAt = m_rng.range(1, stops - 1);
        const int lunchAt = stops / 2;
        for (int s = 0; s < stops; ++s) {
            if (s == fuelAt)
                refuel();
            if (s == lunchAt && day < 5)
                lunch();
            drive(pick(PoiRole::Shop));
            // At each stop the engine idles 30 to 150 seconds, then the door opens with the engine
            // off.
            m_sim.wait(m_rng.range(30, 150), true);
            // The Transit unloads once a week in an underground dock with no sky view.
            if (m_v.device == 100233 && day == 2 && s == 2)
                m_sim.addOutage(Outage::NoFix, m_sim.now(), m_sim.now() + 7 * kMinute);
            pulse(kDoor, minutes(5, 20), false);
            m_sim.wait(m_rng.range(30, 180), false);
        }
        drive(m_depot);
        if (m_v.role == Role::Reefer)
            m_sim.setInput(kFridge, false);
        pulse(kDoor, minutes(4, 10), false);
    }

    void taxiDay(int day, std::int64_t start)
    {
        // The vehicle's index decides the shift: even starts at 7:00, odd at 12:00, each lasting
        // 12 hours. On Sunday only the even shift works, from 10:00 to 18:00.
        const int slot = m_index % 2; // early or late shift
        if (day == 6 && slot == 1)
            return;
        const std::int64_t shiftStart = start + (day == 6 ? 10 : (slot == 0 ? 7 : 12)) * kHour + minutes(0, 20);
        const std::int64_t shiftEnd = day == 6 ? start + 18 * kHour : shiftStart + 12 * kHour;
        startEngine(shiftStart);
        std::int64_t lastFuel = m_sim.now();
        bool hadLunch = false;
        bool panicked = false;
        bool jammed = false;
        // New fares stop 20 minutes before shift end; a fare under way can still finish after it.
        while (m_sim.now() < shiftEnd - 20 * kMinute) {
            if (m_sim.now() - lastFuel > 5 * kHour) {
                refuel();
                lastFuel = m_sim.now();
            }
            if (!hadLunch && m_sim.now() > shiftStart + 5 * kHour) {
                lunch();
                hadLunch = true;
            }
            // One fare in the week goes through the tunnel at rush hour and sits in its jam.
            if (m_v.device == 200511 && day == 2 && !jammed && m_sim.now() > start + 8 * kHour) {
                throughTunnel();
                jammed = true;
            }
            drive(pickNear(PoiRole::Shop, 4000));
            m_sim.wait(m_rng.range(60, 240), true);
            pulse(kDoor, m_rng.range(20, 45), true);
            m_sim.setInput(kFareLight, true);
            // One alarm in the week: a driver presses the panic button and holds it.
            if (m_v.device == 200514 && day == 4 && !panicked && m_sim.now() > start + 20 * kHour) {
                pulse(kPanic, m_rng.range(80, 110), true);
                panicked = true;
            }
            // The farthest of three random destinations is kept, which lengthens the fares.
            int dest = pickAnyDestination();
            for (int k = 0; k < 2; ++k) {
                const int other = pickAnyDestination();
                if (distance(m_city.nodes[static_cast<std::size_t>(other)], m_sim.pos()) >
                    distance(m_city.nodes[static_cast<std::size_t>(dest)], m_sim.pos()))
                    dest = other;
            }
            drive(dest);
            pulse(kDoor, m_rng.range(20, 45), true);
            m_sim.setInput(kFareLight, false);
            // After a fare the car parks with the engine off 55% of the time, otherwise it idles
            // for one to four minutes.
            if (m_rng.chance(0.55))
                m_sim.wait(minutes(5, 25), false);
            else
                m_sim.wait(m_rng.range(60, 240), true);
        }
        drive(m_depot);
    }

    void dumperDay(int day, std::int64_t start)
    {
        if (day == 6)
            return;
        startEngine(start + 7 * kHour + minutes(0, 20));
        // Before the second trip the truck refuels and before the third it has lunch, so
        // Saturday's two trips have no lunch.
        const int trips = day == 5 ? 2 : m_rng.range(4, 5);
        for (int trip = 0; trip < trips; ++trip) {
            if (trip == 1)
                refuel();
            if (trip == 2)
                lunch();
            drive(poiNode(PoiRole::Quarry));
            m_sim.wait(minutes(12, 25), true); // loading by the excavator
            drive(pick(PoiRole::Site));
            m_sim.wait(m_rng.range(60, 120), true);
            pulse(kTipper, m_rng.range(90, 180), true);
            m_sim.wait(m_rng.range(60, 180), true);
        }
        drive(m_depot);
    }

    void craneDay(int day, std::int64_t start)
    {
        // Wednesday the crane waits at the depot the whole day for a repair part.
        if (day == 2 || day >= 5)
            return;
        // The crane works days 0, 1, 3 and 4, limited to 60 km/h, with the beacon and boom on
        // while lifting.
        startEngine(start + 8 * kHour + minutes(0, 30));
        if (day == 1)
            refuel();
        DriveStyle heavy = m_style;
        heavy.capKmh = 60;
        drive(pick(PoiRole::Site), &heavy);
        m_sim.wait(m_rng.range(120, 300), true);
        m_sim.setInput(kBeacon, true);
        m_sim.setInput(kBoom, true);
        m_sim.wait(m_rng.range(3 * kHour, 5 * kHour), true);
        m_sim.setInput(kBoom, false);
        m_sim.setInput(kBeacon, false);
        m_sim.wait(minutes(5, 15), false);
        // The second site is visited only if the first job ended before 14:00.
        if (m_sim.now() < start + 14 * kHour) {
            drive(pick(PoiRole::Site), &heavy);
            m_sim.setInput(kBeacon, true);
            pulse(kBoom, m_rng.range(90 * kMinute, 150 * kMinute), true);
            m_sim.setInput(kBeacon, false);
        }
        drive(m_depot, &heavy);
    }

    void sweeperDay(int day, std::int64_t start)
    {
        if (day == 6)
            return;
        startEngine(start + 5 * kHour + minutes(0, 15));
        DriveStyle sweeping = m_style;
        sweeping.capKmh = 16;
        sweeping.speedingChance = 0;
        // Sweeping runs from about 5:00 until 17:30 on weekdays and 14:30 on Saturday.
        const std::int64_t end = start + (day == 5 ? 9 : 12) * kHour + 30 * kMinute;
        bool dumped = false;
        m_sim.setInput(kBeacon, true);
        int leg = 0;
        while (m_sim.now() < end) {
            // Once after 9:00 the sweeper, beacon off, goes to the landfill, tips, refuels and
            // then resumes.
            if (!dumped && m_sim.now() > start + 9 * kHour) {
                m_sim.setInput(kBeacon, false);
                drive(poiNode(PoiRole::Landfill));
                m_sim.wait(m_rng.range(60, 180), true);
                pulse(kTipper, m_rng.range(100, 200), true);
                refuel();
                dumped = true;
                m_sim.setInput(kBeacon, true);
            }
            drive(pickNear(PoiRole::Shop, 2500), &sweeping);
            // Every second leg the sweeper stops for 5 to 12 minutes with the engine off.
            if (++leg % 2 == 0)
                m_sim.wait(minutes(5, 12), false); // the crew checks the brushes
        }
        m_sim.setInput(kBeacon, false);
        drive(m_depot);
    }

    void towDay(int day, std::int64_t start)
    {
        // The tow truck works every day: two calls on Sunday and three to five otherwise, each
        // ending back at the depot.
        startEngine(start + 8 * kHour + minutes(0, 60));
        const int calls = day == 6 ? 2 : m_rng.range(3, 5);
        for (int c = 0; c < calls; ++c) {
            drive(pickAnyDestination());
            m_sim.setInput(kBeacon, true);
            m_sim.wait(minutes(8, 20), true); // loading the car onto the platform
            m_sim.setInput(kBeacon, false);
            drive(pick(PoiRole::Service));
            pulse(kBeacon, minutes(4, 9), true);
            if (c == 1 && day == 2)
                refuel();
            drive(m_depot);
            m_sim.wait(minutes(20, 80), false);
        }
    }

    const City &m_city;
    // Held by reference: city and vehicle must outlive the Week, which simulateWeek ensures by
    // running it as a temporary.
    const VehicleSpec &m_v;
    int m_index;
    Rng m_rng;
    int m_depot;
    VehicleSim m_sim;
    DriveStyle m_style;
    std::vector<int> m_byRole[16];
};

} // namespace

VehicleWeek simulateWeek(const City &city, const RoadGraph &graph, const VehicleSpec &vehicle, int index,
                         std::uint64_t seed)
{
    return Week(city, graph, vehicle, index, seed).run();
}

} // namespace demo
