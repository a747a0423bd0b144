// What an import did: positions taken, bad lines with their numbers, or the
// reason it failed as a whole.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "core/position.h"

namespace kestrava {

struct ImportReport {
    QString format;
    std::int64_t imported = 0; // good positions read from the file
    // What they did to the store, once committed: imported = added + replaced + repeated.
    std::int64_t added = 0; // at a time not stored before
    std::int64_t replaced = 0; // replaced a position stored at that time
    std::int64_t repeated = 0; // a time given again in the file: the later position kept
    std::int64_t badLines = 0;
    QStringList badLineMessages; // the first kMaxMessages, "line N: reason"
    QString fatal; // non-empty: nothing was imported

    static constexpr int kMaxMessages = 50;
    void bad(std::int64_t line, const QString &reason)
    {
        ++badLines;
        if (badLineMessages.size() < kMaxMessages)
            badLineMessages << QStringLiteral("line %1: %2").arg(line).arg(reason);
    }
};

// Receives each good position; returns false to stop the import (store failure).
using PositionSink = std::function<bool(const Position &)>;

} // namespace kestrava
