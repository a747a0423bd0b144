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
    Week(const City& city, const RoadGraph& graph, const VehicleSpec& v, int index, std::uint64_t seed)
        : city_(city), v_(v), index_(index), rng_(Rng(seed).fork(0xF1EE7ull + static_cast<std::uint64_t>(v.device))),
          depot_(city.pois[static_cast<std::size_t>(city.depot[v.depotGroup])].node),
          sim_(graph, city.lat0, city.lon0, rng_.fork(1), depot_)
    {
        for (std::size_t k = 0; k < city.pois.size(); ++k)
            byRole_[static_cast<int>(city.pois[k].role)].push_back(static_cast<int>(k));
        for (PoiRole needed : {PoiRole::Fuel, PoiRole::Shop, PoiRole::Food, PoiRole::Site, PoiRole::Quarry,
                               PoiRole::Landfill, PoiRole::Service, PoiRole::Parking, PoiRole::Other})
            if (byRole_[static_cast<int>(needed)].empty())
                throw std::runtime_error("the city has no place of role " + std::to_string(static_cast<int>(needed)));
        style_.pace = rng_.uniform(0.97, 1.06);
        style_.speedingChance = v.role == Role::Taxi ? 0.25 : 0.08;
        style_.accel = v.role == Role::Taxi ? 1.6 : (v.role == Role::Dumper || v.role == Role::Crane ? 0.8 : 1.2);
    }

    VehicleWeek run()
    {
        planIncidents();
        for (int day = 0; day < 7; ++day) {
            const std::int64_t start = kWeekStart + day * kDay;
            switch (v_.role) {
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
        sim_.waitUntil(kWeekEnd, false);
        VehicleWeek out;
        out.csv = "time,lon,lat,speed,course,altitude,valid,satellites,gsm,power,inputs\n" + sim_.csv();
        out.records = sim_.records();
        return out;
    }

private:
    int pick(PoiRole role)
    {
        const auto& list = byRole_[static_cast<int>(role)];
        return city_.pois[static_cast<std::size_t>(list[static_cast<std::size_t>(rng_.range(0, static_cast<int>(list.size()) - 1))])].node;
    }
    int pickNear(PoiRole role, double within)
    {
        for (int attempt = 0; attempt < 30; ++attempt) {
            const int n = pick(role);
            if (distance(city_.nodes[static_cast<std::size_t>(n)], sim_.pos()) < within)
                return n;
        }
        return pick(role);
    }
    int pickAnyDestination()
    {
        static constexpr PoiRole kRoles[] = {PoiRole::Shop, PoiRole::Shop, PoiRole::Food, PoiRole::Other,
                                             PoiRole::Other, PoiRole::Parking, PoiRole::Service};
        return pick(kRoles[rng_.range(0, 6)]);
    }
    int nearest(PoiRole role)
    {
        int best = -1;
        double bestD = 1e18;
        for (int k : byRole_[static_cast<int>(role)]) {
            const double d = distance(city_.pois[static_cast<std::size_t>(k)].pos, sim_.pos());
            if (d < bestD) {
                bestD = d;
                best = city_.pois[static_cast<std::size_t>(k)].node;
            }
        }
        return best;
    }
    int poiNode(PoiRole role)
    {
        return city_.pois[static_cast<std::size_t>(byRole_[static_cast<int>(role)].front())].node;
    }

    void drive(int node, const DriveStyle* style = nullptr) { sim_.driveTo(node, style ? *style : style_); }
    std::int64_t minutes(int lo, int hi) { return rng_.range(lo * 60, hi * 60); }
    void pulse(int input, std::int64_t seconds, bool engine)
    {
        sim_.setInput(input, true);
        sim_.wait(seconds, engine);
        sim_.setInput(input, false);
    }
    void startEngine(std::int64_t at)
    {
        sim_.waitUntil(at, false);
        sim_.wait(minutes(2, 6), true);
    }

    void refuel()
    {
        drive(nearest(PoiRole::Fuel));
        sim_.wait(rng_.range(40, 120), false);
        pulse(kFuelCap, minutes(3, 6), false);
        sim_.wait(rng_.range(60, 240), false);
    }

    void throughTunnel()
    {
        const int a = city_.tunnelPortal[0];
        const int b = city_.tunnelPortal[1];
        if (a < 0 || b < 0)
            return;
        const bool aFirst = distance(city_.nodes[static_cast<std::size_t>(a)], sim_.pos()) <
                            distance(city_.nodes[static_cast<std::size_t>(b)], sim_.pos());
        DriveStyle jam = style_;
        jam.tunnelJam = DriveStyle::Jam::Always;
        drive(aFirst ? a : b);
        drive(aFirst ? b : a, &jam);
    }

    void lunch()
    {
        drive(pickNear(PoiRole::Food, 3000));
        sim_.wait(minutes(30, 45), false);
    }

    // Incidents fixed in time so that they fall on known days.
    void planIncidents()
    {
        const auto at = [](int day, int h, int m) { return kWeekStart + day * kDay + h * kHour + m * kMinute; };
        switch (v_.device) {
        case 100231: // tracker rebooted on the road: twelve minutes without records
            sim_.addOutage(Outage::NoData, at(1, 11, 2), at(1, 11, 14));
            break;
        case 200512:
            sim_.addOutage(Outage::NoData, at(3, 15, 30), at(3, 15, 46));
            break;
        case 200513: // battery disconnected at the taxi park overnight
            sim_.addOutage(Outage::PowerCut, at(3, 2, 0), at(3, 4, 30));
            break;
        case 42: // loose supply wire while on a call
            sim_.addOutage(Outage::PowerCut, at(1, 10, 20), at(1, 11, 5));
            break;
        case 300071:
            sim_.addOutage(Outage::PowerCut, at(4, 9, 0), at(4, 9, 25));
            break;
        default:
            break;
        }
    }

    void deliveryDay(int day, std::int64_t start)
    {
        if (day == 6)
            return;
        const int stops = day == 5 ? 4 : rng_.range(8, 12);
        startEngine(start + 7 * kHour + 30 * kMinute + minutes(0, 40));
        pulse(kDoor, minutes(10, 20), false); // loading
        sim_.wait(rng_.range(30, 120), true);
        if (v_.role == Role::Reefer)
            sim_.setInput(kFridge, true);
        const int fuelAt = rng_.range(1, stops - 1);
        const int lunchAt = stops / 2;
        for (int s = 0; s < stops; ++s) {
            if (s == fuelAt)
                refuel();
            if (s == lunchAt && day < 5)
                lunch();
            drive(pick(PoiRole::Shop));
            sim_.wait(rng_.range(30, 150), true);
            // The Transit unloads once a week in an underground dock with no sky view.
            if (v_.device == 100233 && day == 2 && s == 2)
                sim_.addOutage(Outage::NoFix, sim_.now(), sim_.now() + 7 * kMinute);
            pulse(kDoor, minutes(5, 20), false);
            sim_.wait(rng_.range(30, 180), false);
        }
        drive(depot_);
        if (v_.role == Role::Reefer)
            sim_.setInput(kFridge, false);
        pulse(kDoor, minutes(4, 10), false);
    }

    void taxiDay(int day, std::int64_t start)
    {
        const int slot = index_ % 2; // early or late shift
        if (day == 6 && slot == 1)
            return;
        const std::int64_t shiftStart = start + (day == 6 ? 10 : (slot == 0 ? 7 : 12)) * kHour + minutes(0, 20);
        const std::int64_t shiftEnd = day == 6 ? start + 18 * kHour : shiftStart + 12 * kHour;
        startEngine(shiftStart);
        std::int64_t lastFuel = sim_.now();
        bool hadLunch = false;
        bool panicked = false;
        bool jammed = false;
        while (sim_.now() < shiftEnd - 20 * kMinute) {
            if (sim_.now() - lastFuel > 5 * kHour) {
                refuel();
                lastFuel = sim_.now();
            }
            if (!hadLunch && sim_.now() > shiftStart + 5 * kHour) {
                lunch();
                hadLunch = true;
            }
            // One fare in the week goes through the tunnel at rush hour and sits in its jam.
            if (v_.device == 200511 && day == 2 && !jammed && sim_.now() > start + 8 * kHour) {
                throughTunnel();
                jammed = true;
            }
            drive(pickNear(PoiRole::Shop, 4000));
            sim_.wait(rng_.range(60, 240), true);
            pulse(kDoor, rng_.range(20, 45), true);
            sim_.setInput(kFareLight, true);
            // One alarm in the week: a driver presses the panic button and holds it.
            if (v_.device == 200514 && day == 4 && !panicked && sim_.now() > start + 20 * kHour) {
                pulse(kPanic, rng_.range(80, 110), true);
                panicked = true;
            }
            int dest = pickAnyDestination();
            for (int k = 0; k < 2; ++k) {
                const int other = pickAnyDestination();
                if (distance(city_.nodes[static_cast<std::size_t>(other)], sim_.pos()) >
                    distance(city_.nodes[static_cast<std::size_t>(dest)], sim_.pos()))
                    dest = other;
            }
            drive(dest);
            pulse(kDoor, rng_.range(20, 45), true);
            sim_.setInput(kFareLight, false);
            if (rng_.chance(0.55))
                sim_.wait(minutes(5, 25), false);
            else
                sim_.wait(rng_.range(60, 240), true);
        }
        drive(depot_);
    }

    void dumperDay(int day, std::int64_t start)
    {
        if (day == 6)
            return;
        startEngine(start + 7 * kHour + minutes(0, 20));
        const int trips = day == 5 ? 2 : rng_.range(4, 5);
        for (int trip = 0; trip < trips; ++trip) {
            if (trip == 1)
                refuel();
            if (trip == 2)
                lunch();
            drive(poiNode(PoiRole::Quarry));
            sim_.wait(minutes(12, 25), true); // loading by the excavator
            drive(pick(PoiRole::Site));
            sim_.wait(rng_.range(60, 120), true);
            pulse(kTipper, rng_.range(90, 180), true);
            sim_.wait(rng_.range(60, 180), true);
        }
        drive(depot_);
    }

    void craneDay(int day, std::int64_t start)
    {
        // Wednesday the crane waits at the depot the whole day for a repair part.
        if (day == 2 || day >= 5)
            return;
        startEngine(start + 8 * kHour + minutes(0, 30));
        if (day == 1)
            refuel();
        DriveStyle heavy = style_;
        heavy.capKmh = 60;
        drive(pick(PoiRole::Site), &heavy);
        sim_.wait(rng_.range(120, 300), true);
        sim_.setInput(kBeacon, true);
        sim_.setInput(kBoom, true);
        sim_.wait(rng_.range(3 * kHour, 5 * kHour), true);
        sim_.setInput(kBoom, false);
        sim_.setInput(kBeacon, false);
        sim_.wait(minutes(5, 15), false);
        if (sim_.now() < start + 14 * kHour) {
            drive(pick(PoiRole::Site), &heavy);
            sim_.setInput(kBeacon, true);
            pulse(kBoom, rng_.range(90 * kMinute, 150 * kMinute), true);
            sim_.setInput(kBeacon, false);
        }
        drive(depot_, &heavy);
    }

    void sweeperDay(int day, std::int64_t start)
    {
        if (day == 6)
            return;
        startEngine(start + 5 * kHour + minutes(0, 15));
        DriveStyle sweeping = style_;
        sweeping.capKmh = 16;
        sweeping.speedingChance = 0;
        const std::int64_t end = start + (day == 5 ? 9 : 12) * kHour + 30 * kMinute;
        bool dumped = false;
        sim_.setInput(kBeacon, true);
        int leg = 0;
        while (sim_.now() < end) {
            if (!dumped && sim_.now() > start + 9 * kHour) {
                sim_.setInput(kBeacon, false);
                drive(poiNode(PoiRole::Landfill));
                sim_.wait(rng_.range(60, 180), true);
                pulse(kTipper, rng_.range(100, 200), true);
                refuel();
                dumped = true;
                sim_.setInput(kBeacon, true);
            }
            drive(pickNear(PoiRole::Shop, 2500), &sweeping);
            if (++leg % 2 == 0)
                sim_.wait(minutes(5, 12), false); // the crew checks the brushes
        }
        sim_.setInput(kBeacon, false);
        drive(depot_);
    }

    void towDay(int day, std::int64_t start)
    {
        startEngine(start + 8 * kHour + minutes(0, 60));
        const int calls = day == 6 ? 2 : rng_.range(3, 5);
        for (int c = 0; c < calls; ++c) {
            drive(pickAnyDestination());
            sim_.setInput(kBeacon, true);
            sim_.wait(minutes(8, 20), true); // loading the car onto the platform
            sim_.setInput(kBeacon, false);
            drive(pick(PoiRole::Service));
            pulse(kBeacon, minutes(4, 9), true);
            if (c == 1 && day == 2)
                refuel();
            drive(depot_);
            sim_.wait(minutes(20, 80), false);
        }
    }

    const City& city_;
    const VehicleSpec& v_;
    int index_;
    Rng rng_;
    int depot_;
    VehicleSim sim_;
    DriveStyle style_;
    std::vector<int> byRole_[16];
};

} // namespace

VehicleWeek simulateWeek(const City& city, const RoadGraph& graph, const VehicleSpec& vehicle, int index,
                         std::uint64_t seed)
{
    return Week(city, graph, vehicle, index, seed).run();
}

} // namespace demo
