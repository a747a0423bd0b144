// What an import did: positions taken, bad lines with their numbers, or the
// reason it failed as a whole.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "position.h"

namespace kestrava {

struct ImportReport {
    QString format;
    std::int64_t imported = 0;
    std::int64_t badLines = 0;
    QStringList badLineMessages; // the first kMaxMessages, "line N: reason"
    QString fatal;               // non-empty: nothing was imported

    static constexpr int kMaxMessages = 50;
    void bad(std::int64_t line, const QString& reason)
    {
        ++badLines;
        if (badLineMessages.size() < kMaxMessages)
            badLineMessages << QStringLiteral("line %1: %2").arg(line).arg(reason);
    }
};

// Receives each good position; returns false to stop the import (store failure).
using PositionSink = std::function<bool(const Position&)>;

} // namespace kestrava
