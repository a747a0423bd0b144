/*
 * Turns one NMEA line at a time into a login, a position, or a reason for refusal. It keeps
 * per-connection state: the device id from the last PGID login, and the day, time and position of
 * the last RMC. GGA carries no date, so it borrows the day from the preceding RMC. A GGA at that
 * RMC's time refines the RMC position; a GGA at another time builds a new one.
 */
#include "intake/nmea_session.h"

#include "core/nmea_fields.h"
#include "core/text_numbers.h"

#include <QString>

namespace kestrava {

namespace {

constexpr std::size_t kMaxDeviceIdBytes = 128;

} // namespace

NmeaSession::Kind NmeaSession::bad(std::string why)
{
    m_why = std::move(why);
    return Kind::Bad;
}

NmeaSession::Kind NmeaSession::take(std::string_view line, const PositionRanges &ranges)
{
    line = trimmed(line);
    if (line.empty())
        return Kind::Ignored;
    if (line.size() > kMaxLineBytes)
        return bad("line too long");
    std::string_view body;
    QString why;
    if (!nmeaCheckedBody(line, &body, &why))
        return bad(why.toStdString());
    const auto f = nmeaFields(body);
    // A login needs exactly one field after PGID. It resets the remembered date, so GGA is refused
    // until a new RMC arrives.
    if (f[0] == "PGID") {
        const std::string_view id = f.size() == 2 ? trimmed(f[1]) : std::string_view();
        if (id.empty() || id.size() > kMaxDeviceIdBytes)
            return bad("login without a device id");
        m_deviceId = std::string(id);
        m_lastDay = m_lastTod = -1;
        return Kind::Login;
    }
    // Talker and type take five characters, as in "GPRMC" giving type "RMC"; any talker prefix is
    // accepted.
    if (f[0].size() != 5)
        return Kind::Ignored;
    const std::string_view type = f[0].substr(2);
    if (type != "RMC" && type != "GGA")
        return Kind::Ignored;
    if (!loggedIn())
        return bad("position before the login line");
    std::int64_t tod = 0;
    if (f.size() < 2 || !nmeaTimeOfDay(f[1], &tod))
        return bad("bad time");

    Position p;
    if (type == "RMC") {
        std::int64_t day = 0;
        double knots = 0, course = 0;
        if (f.size() < 10 || !nmeaCoordinate(f[3], f[4], 2, &p.lat) || !nmeaCoordinate(f[5], f[6], 3, &p.lon) ||
            !nmeaDay(f[9], &day))
            return bad("RMC without position or date");
        if (!trimmed(f[7]).empty()) {
            if (!parseDouble(f[7], &knots) || knots < 0)
                return bad("bad speed");
            // Knots to km/h: 10 knots becomes 18.52.
            p.speed = knots * 1.852;
        }
        if (!trimmed(f[8]).empty()) {
            if (!parseDouble(f[8], &course))
                return bad("bad course");
            p.course = course;
        }
        p.valid = f[2] == "A" ? 1 : 0;
        // Day 2 at tod 3600000 gives 2 * 86400000 + 3600000 = 176400000 ms.
        p.timeMs = day * 86400000LL + tod;
        m_lastDay = day;
        m_lastTod = tod;
        m_lastRmc = p;
    } else {
        int quality = 0, sats = -1;
        double alt = 0;
        if (f.size() < 10 || !parseInt(f[6], &quality))
            return bad("bad GGA");
        if (m_lastDay < 0)
            return bad("GGA without a date (no RMC before it)");
        // Same time as the last RMC: the GGA copies that fix and adds satellites and altitude.
        if (tod == m_lastTod) {
            p = m_lastRmc; // the same fix: adds what RMC lacks, and replaces it
            if (quality == 0)
                p.valid = 0;
        } else {
            if (!nmeaCoordinate(f[2], f[3], 2, &p.lat) || !nmeaCoordinate(f[4], f[5], 3, &p.lon))
                return bad("GGA without position");
            p.valid = quality > 0 ? 1 : 0;
            // A GGA time earlier than the last RMC's is taken as past midnight. Last tod 86000000
            // and GGA tod 60000 give the next day.
            p.timeMs = (m_lastDay + (tod < m_lastTod ? 1 : 0)) * 86400000LL + tod;
        }
        // Satellites are kept only within 1..127, so they fit in int8.
        if (parseInt(f[7], &sats) && sats > 0 && sats <= 127)
            p.satellites = static_cast<std::int8_t>(sats);
        if (parseDouble(f[9], &alt))
            p.altitude = alt;
    }
    // The RMC state above is already updated even when the range check refuses the position.
    if (const QString problem = ranges.problem(p); !problem.isEmpty())
        return bad(problem.toStdString());
    m_position = p;
    return Kind::Fix;
}

} // namespace kestrava
