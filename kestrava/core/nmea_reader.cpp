/*
 * Reads an NMEA log line by line and merges the RMC and GGA sentences that share one time of day
 * into an Epoch. flush turns the Epoch into a Position for the sink when a sentence with another
 * time arrives or the file ends. RMC supplies position, date, speed, course and validity. GGA adds
 * satellites and altitude, and gives the position itself when no RMC came with that time. Other
 * sentence types are skipped, and lines with bad checksums or fields are reported as bad.
 */
#include "core/nmea_reader.h"

#include "core/line_reader.h"
#include "core/nmea_fields.h"
#include "core/text_numbers.h"

namespace kestrava {

namespace {

// hasRmc tells whether day is set; tod is in milliseconds of the day.
struct Epoch {
    bool active = false;
    bool hasRmc = false;
    std::int64_t tod = 0;
    std::int64_t day = 0;
    std::int64_t line = 0; // of the epoch's first sentence
    Position p;
};

} // namespace

void readNmea(std::FILE *f, const PositionRanges &ranges, const PositionSink &sink, ImportReport *report)
{
    report->format = QStringLiteral("nmea");
    LineReader lines(f);
    std::string_view line;
    bool tooLong = false;
    Epoch epoch;
    // Day and time of the last epoch that was flushed, -1 before the first; they date the epochs
    // that have only a GGA.
    std::int64_t lastDay = -1;
    std::int64_t lastTod = -1;
    bool stopped = false;

    auto flush = [&]() {
        if (!epoch.active || stopped)
            return;
        std::int64_t day = epoch.day;
        if (!epoch.hasRmc) {
            if (lastDay < 0) {
                // A GGA before any date cannot be placed in time.
                report->bad(epoch.line, QStringLiteral("GGA without a date (no RMC before it)"));
                epoch = Epoch();
                return;
            }
            // A time of day below the last one means midnight passed: lastTod 86399000 followed by
            // 000001 (1000 ms) moves to lastDay + 1.
            day = lastDay + (epoch.tod < lastTod ? 1 : 0);
        }
        epoch.p.timeMs = day * 86400000LL + epoch.tod;
        if (epoch.p.satellites == 0 && epoch.p.valid)
            epoch.p.satellites = -1; // "00" with a fix: the writer did not know
        if (const QString why = ranges.problem(epoch.p); !why.isEmpty()) {
            report->bad(epoch.line, why);
            // A rejected epoch still moves the reference day and time on, so later rollovers are
            // still counted.
            lastDay = day;
            lastTod = epoch.tod;
            epoch = Epoch();
            return;
        }
        if (!sink(epoch.p)) {
            // Once stopped, neither later lines nor the final flush reach the sink.
            report->fatal = QStringLiteral("line %1: cannot store the position").arg(lines.lineNumber());
            stopped = true;
            return;
        }
        ++report->imported;
        lastDay = day;
        lastTod = epoch.tod;
        epoch = Epoch();
    };

    while (!stopped && lines.next(&line, &tooLong)) {
        const std::int64_t n = lines.lineNumber();
        if (tooLong) {
            report->bad(n, QStringLiteral("line too long"));
            continue;
        }
        if (trimmed(line).empty())
            continue;
        std::string_view body;
        QString why;
        if (!nmeaCheckedBody(line, &body, &why)) {
            report->bad(n, why);
            continue;
        }
        const auto f = nmeaFields(body);
        // Only a five-character address, two talker letters then three type letters such as GPRMC,
        // is considered; the talker is not checked.
        if (f[0].size() != 5)
            continue;
        const std::string_view type = f[0].substr(2);
        if (type != "RMC" && type != "GGA")
            continue;

        std::int64_t tod = 0;
        if (f.size() < 2 || !nmeaTimeOfDay(f[1], &tod)) {
            report->bad(n, QStringLiteral("bad time"));
            continue;
        }
        // Sentences are grouped only by consecutive equal times, so a time seen again later opens
        // a new epoch.
        if (epoch.active && epoch.tod != tod)
            flush();

        if (type == "RMC") {
            // Starting from epoch.p keeps the satellites and altitude of a GGA already read at
            // this time.
            Position p = epoch.p;
            std::int64_t day = 0;
            double knots = 0;
            if (f.size() < 10 || !nmeaCoordinate(f[3], f[4], 2, &p.lat) || !nmeaCoordinate(f[5], f[6], 3, &p.lon) ||
                !nmeaDay(f[9], &day)) {
                // A receiver without a fix sends empty fields: not usable, but not corrupt either.
                report->bad(n, QStringLiteral("RMC without position or date"));
                continue;
            }
            if (!trimmed(f[7]).empty() && (!parseDouble(f[7], &knots) || knots < 0)) {
                report->bad(n, QStringLiteral("bad speed"));
                continue;
            }
            // Knots to km/h: 10 knots give 18.52.
            p.speed = knots * 1.852;
            double course = 0;
            if (!trimmed(f[8]).empty()) {
                if (!parseDouble(f[8], &course)) {
                    report->bad(n, QStringLiteral("bad course"));
                    continue;
                }
                p.course = course;
            }
            p.valid = f[2] == "A" ? 1 : 0;
            if (!epoch.active)
                epoch.line = n;
            epoch.p = p;
            epoch.active = true;
            epoch.hasRmc = true;
            epoch.tod = tod;
            epoch.day = day;
        } else {
            int quality = 0, sats = -1;
            double alt = 0;
            Position p = epoch.p;
            if (f.size() < 10 || !parseInt(f[6], &quality)) {
                report->bad(n, QStringLiteral("bad GGA"));
                continue;
            }
            // With an RMC in the epoch, its position stays, and a zero quality only clears valid.
            if (!epoch.hasRmc) {
                if (!nmeaCoordinate(f[2], f[3], 2, &p.lat) || !nmeaCoordinate(f[4], f[5], 3, &p.lon)) {
                    report->bad(n, QStringLiteral("GGA without position"));
                    continue;
                }
                p.valid = quality > 0 ? 1 : 0;
            } else if (quality == 0) {
                p.valid = 0;
            }
            if (parseInt(f[7], &sats) && sats >= 0 && sats <= 127)
                p.satellites = static_cast<std::int8_t>(sats);
            if (parseDouble(f[9], &alt))
                p.altitude = alt;
            if (!epoch.active)
                epoch.line = n;
            epoch.p = p;
            epoch.active = true;
            epoch.tod = tod;
        }
    }
    flush();
    if (!stopped && lines.failed())
        report->fatal = QStringLiteral("read error");
}

} // namespace kestrava
