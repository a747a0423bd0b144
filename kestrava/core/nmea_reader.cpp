#include "core/nmea_reader.h"

#include "core/line_reader.h"
#include "core/text_numbers.h"

#include <vector>

namespace kestrava {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Body between '$' and '*' when the checksum matches.
bool checkedBody(std::string_view line, std::string_view *body, QString *why)
{
    line = trimmed(line);
    const std::size_t star = line.rfind('*');
    if (line.empty() || line[0] != '$') {
        *why = QStringLiteral("not an NMEA sentence");
        return false;
    }
    if (star == std::string_view::npos || star + 3 != line.size()) {
        *why = QStringLiteral("missing checksum");
        return false;
    }
    const int hi = hexValue(line[star + 1]);
    const int lo = hexValue(line[star + 2]);
    unsigned char sum = 0;
    for (std::size_t i = 1; i < star; ++i)
        sum ^= static_cast<unsigned char>(line[i]);
    if (hi < 0 || lo < 0 || sum != hi * 16 + lo) {
        *why = QStringLiteral("checksum mismatch");
        return false;
    }
    *body = line.substr(1, star - 1);
    return true;
}

std::vector<std::string_view> split(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = s.find(',', start);
        out.push_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            return out;
        start = comma + 1;
    }
}

// ddmm.mmmm / dddmm.mmmm with hemisphere to degrees.
bool coordinate(std::string_view value, std::string_view hemi, int degDigits, double *out)
{
    if (value.size() < static_cast<std::size_t>(degDigits) + 2)
        return false;
    int deg = 0;
    double min = 0;
    if (!parseInt(value.substr(0, static_cast<std::size_t>(degDigits)), &deg) ||
        !parseDouble(value.substr(static_cast<std::size_t>(degDigits)), &min) || min < 0 || min >= 60)
        return false;
    double v = deg + min / 60.0;
    if (hemi == "S" || hemi == "W")
        v = -v;
    else if (hemi != "N" && hemi != "E")
        return false;
    if (v < -180 || v > 180 || (degDigits == 2 && (v < -90 || v > 90)))
        return false;
    *out = v;
    return true;
}

// hhmmss[.sss] to milliseconds of the day.
bool timeOfDay(std::string_view s, std::int64_t *ms)
{
    int h = 0, m = 0;
    double sec = 0;
    if (s.size() < 6 || !parseInt(s.substr(0, 2), &h) || !parseInt(s.substr(2, 2), &m) ||
        !parseDouble(s.substr(4), &sec) || h > 23 || m > 59 || sec < 0 || sec >= 61)
        return false;
    *ms = (h * 3600 + m * 60) * 1000LL + static_cast<std::int64_t>(sec * 1000.0 + 0.5);
    return true;
}

bool dayFromDdmmyy(std::string_view s, std::int64_t *days)
{
    int d = 0, m = 0, y = 0;
    if (s.size() != 6 || !parseInt(s.substr(0, 2), &d) || !parseInt(s.substr(2, 2), &m) ||
        !parseInt(s.substr(4, 2), &y) || d < 1 || d > 31 || m < 1 || m > 12)
        return false;
    // Two-digit years: 80..99 are 1980..1999 (GPS epoch), the rest 2000s.
    *days = daysFromCivil(y >= 80 ? 1900 + y : 2000 + y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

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
            day = lastDay + (epoch.tod < lastTod ? 1 : 0);
        }
        epoch.p.timeMs = day * 86400000LL + epoch.tod;
        if (epoch.p.satellites == 0 && epoch.p.valid)
            epoch.p.satellites = -1; // "00" with a fix: the writer did not know
        if (const QString why = ranges.problem(epoch.p); !why.isEmpty()) {
            report->bad(epoch.line, why);
            lastDay = day;
            lastTod = epoch.tod;
            epoch = Epoch();
            return;
        }
        if (!sink(epoch.p)) {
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
        if (!checkedBody(line, &body, &why)) {
            report->bad(n, why);
            continue;
        }
        const auto f = split(body);
        if (f[0].size() != 5)
            continue;
        const std::string_view type = f[0].substr(2);
        if (type != "RMC" && type != "GGA")
            continue;

        std::int64_t tod = 0;
        if (f.size() < 2 || !timeOfDay(f[1], &tod)) {
            report->bad(n, QStringLiteral("bad time"));
            continue;
        }
        if (epoch.active && epoch.tod != tod)
            flush();

        if (type == "RMC") {
            Position p = epoch.p;
            std::int64_t day = 0;
            double knots = 0;
            if (f.size() < 10 || !coordinate(f[3], f[4], 2, &p.lat) || !coordinate(f[5], f[6], 3, &p.lon) ||
                !dayFromDdmmyy(f[9], &day)) {
                // A receiver without a fix sends empty fields: not usable, but not corrupt either.
                report->bad(n, QStringLiteral("RMC without position or date"));
                continue;
            }
            if (!trimmed(f[7]).empty() && (!parseDouble(f[7], &knots) || knots < 0)) {
                report->bad(n, QStringLiteral("bad speed"));
                continue;
            }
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
            if (!epoch.hasRmc) {
                if (!coordinate(f[2], f[3], 2, &p.lat) || !coordinate(f[4], f[5], 3, &p.lon)) {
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
