#pragma once
// The demo fleet: groups and vehicles with their registration data.
#include <string>
#include <vector>

namespace demo {

enum class Role { Delivery, Reefer, Taxi, Dumper, Crane, Sweeper, Tow };

struct GroupSpec {
    std::string fileId;
    std::string name;
    std::string address;
    std::string contacts;
};

struct VehicleSpec {
    int device = 0;
    int group = 0; // index into Fleet::groups
    std::string model;
    std::string number;
    std::string route;
    std::string drivers;
    std::string alias;
    std::string phone;
    std::string checkpoints;
    Role role = Role::Delivery;
    int depotGroup = 0; // whose depot the vehicle sleeps at (0 delivery, 1 taxi, 2 special)
};

struct Fleet {
    std::vector<GroupSpec> groups;
    std::vector<VehicleSpec> vehicles;
};

Fleet demoFleet();
std::string groupsCsv(const Fleet &fleet);
std::string vehiclesCsv(const Fleet &fleet);

} // namespace demo
