// Groups and vehicles as the store keeps them.
#pragma once

#include <QString>

#include <cstdint>

namespace kestrava {

struct GroupRecord {
    std::int64_t id = 0; // internal row id
    QString fileId; // opaque key the clients name the group by
    QString name;
    QString address;
    QString contacts;
};

struct VehicleRecord {
    int device = 0; // device number, unique over the store
    std::int64_t groupId = 0;
    QString model;
    QString number; // registration number
    QString route;
    QString drivers;
    QString alias;
    QString phone;
    QString checkpointsFile;
};

} // namespace kestrava
