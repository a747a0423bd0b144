// Copies a whole fleet from one store into another (any backends), in one
// transaction on the target. What the target has already is never doubled:
// a group or vehicle with the same key is kept, a position at a time the
// target already has for the device replaces it (the import's rules), and
// the source's parameters win.
#pragma once

#include <QString>

#include <cstdint>

namespace kestrava {

class Store;

struct CopyReport {
    int groups = 0; // added to the target
    int groupsKept = 0; // already there under the same file id
    int vehicles = 0;
    int vehiclesKept = 0;
    int parameters = 0;
    std::int64_t positions = 0; // read from the source
    std::int64_t positionsAdded = 0; // at a time the target did not have
    std::int64_t positionsReplaced = 0;
    QString error; // non-empty: nothing was copied
};

CopyReport copyStore(Store &from, Store &to);

} // namespace kestrava
