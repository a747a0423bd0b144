// NMEA 0183 over TCP, as older Traccar Client apps and many trackers send it:
// a login line "$PGID,<id>*hh", then $--RMC sentences (and $--GGA, dated by
// the last RMC), one per line, every one with a correct checksum.
#pragma once

#include "core/position.h"
#include "core/position_ranges.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrava {

class NmeaSession {
public:
    enum class Kind {
        Ignored, // blank, or a sentence that carries no position (VTG, GSA, ...)
        Login, // deviceId() is now set
        Fix, // position() is a new position of deviceId()
        Bad // why() says what is wrong; the line is skipped
    };

    static constexpr std::size_t kMaxLineBytes = 512;

    // One line, without its line break.
    Kind take(std::string_view line, const PositionRanges &ranges);

    bool loggedIn() const { return !m_deviceId.empty(); }
    const std::string &deviceId() const { return m_deviceId; }
    const Position &position() const { return m_position; }
    const std::string &why() const { return m_why; }

private:
    Kind bad(std::string why);

    std::string m_deviceId;
    std::string m_why;
    Position m_position;
    std::int64_t m_lastDay = -1; // of the last RMC, for GGA
    std::int64_t m_lastTod = -1;
    Position m_lastRmc;
};

} // namespace kestrava
