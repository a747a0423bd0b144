// Fills an empty store from a seed folder, in one transaction:
//   groups.csv    file_id,name,address,contacts
//   vehicles.csv  device,group_file_id,model,number,route,drivers,alias,phone,checkpoints_file
//   telemetry/<device>.csv  telemetry CSV of each vehicle (optional per vehicle)
// UTF-8, RFC 4180 quoting, first line a header.
#pragma once

#include <QString>

namespace kestrava {

class Store;

struct SeedReport {
    int groups = 0;
    int vehicles = 0;
    qint64 positions = 0;
    qint64 badLines = 0;
    QString error; // non-empty: nothing was imported
};

SeedReport importSeedFolder(Store &store, const QString &dir);

} // namespace kestrava
