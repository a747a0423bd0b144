/*
 * Imports a telemetry CSV stream as positions. readTelemetryCsv reads the header, maps each known
 * column name to its field index, and then takes each record in turn: it checks the field count
 * against the header, parseRow fills a Position or returns a reason, and ranges.problem gets a
 * second say. A bad row is reported with its line and skipped. A missing header, a missing
 * required column, a refusing sink or a read failure instead sets report->fatal and ends the
 * import.
 */
#include "core/telemetry_csv.h"

#include "core/csv_record.h"
#include "core/text_numbers.h"

#include <array>
#include <string>

namespace kestrava {

namespace {

// Each enumerator indexes both kNames and the column map, so the two must list the columns in the
// same order, with ColumnCount last so it sizes both arrays.
enum Column { Time, Lon, Lat, Speed, Course, Altitude, Valid, Satellites, Gsm, Power, Inputs, ColumnCount };
const std::array<const char *, ColumnCount> kNames = {"time",  "lon",        "lat", "speed", "course", "altitude",
                                                      "valid", "satellites", "gsm", "power", "inputs"};

// A blank field counts as unknown: it returns true and leaves *out untouched, so the Position
// keeps whatever value it already held for that field.
bool optionalDouble(const std::string &s, double *out)
{
    if (trimmed(s).empty())
        return true;
    return parseDouble(s, out);
}

QString parseRow(const std::vector<std::string> &f, const std::array<int, ColumnCount> &col, Position *p)
{
    // A column missing from the header has index -1, and such a column, like an index past the end
    // of the row, reads as one shared empty string, so absent optional columns behave exactly like
    // blank ones.
    auto field = [&](Column c) -> const std::string * {
        static const std::string empty;
        return col[c] >= 0 && static_cast<std::size_t>(col[c]) < f.size() ? &f[static_cast<std::size_t>(col[c])]
                                                                          : &empty;
    };
    // Time, lon and lat go straight to the strict parsers, so a blank value fails here, unlike the
    // optional fields below.
    if (!parseIsoTime(*field(Time), &p->timeMs))
        return QStringLiteral("bad time '%1'").arg(excerpt(*field(Time)));
    if (!parseDouble(*field(Lon), &p->lon) || p->lon < -180 || p->lon > 180)
        return QStringLiteral("bad longitude");
    if (!parseDouble(*field(Lat), &p->lat) || p->lat < -90 || p->lat > 90)
        return QStringLiteral("bad latitude");
    // Only speed must be non-negative once known; course, altitude and power accept any finite
    // number.
    if (!optionalDouble(*field(Speed), &p->speed) || (known(p->speed) && p->speed < 0))
        return QStringLiteral("bad speed");
    if (!optionalDouble(*field(Course), &p->course))
        return QStringLiteral("bad course");
    if (!optionalDouble(*field(Altitude), &p->altitude))
        return QStringLiteral("bad altitude");
    if (!optionalDouble(*field(Power), &p->power))
        return QStringLiteral("bad power");
    const std::string_view valid = trimmed(*field(Valid));
    // A blank flag means valid; any text other than 0 or 1 rejects the whole row.
    if (valid == "0")
        p->valid = 0;
    else if (valid.empty() || valid == "1")
        p->valid = 1;
    else
        return QStringLiteral("bad valid flag");
    // v is shared by both integer fields; it is only copied out after a successful parse and range
    // check, so a blank field leaves the Position's value alone.
    int v = 0;
    if (!trimmed(*field(Satellites)).empty()) {
        if (!parseInt(*field(Satellites), &v) || v < 0 || v > 127)
            return QStringLiteral("bad satellites");
        p->satellites = static_cast<std::int8_t>(v);
    }
    if (!trimmed(*field(Gsm)).empty()) {
        if (!parseInt(*field(Gsm), &v) || v < 0 || v > 31)
            return QStringLiteral("bad gsm level");
        p->gsm = static_cast<std::int8_t>(v);
    }
    const std::string_view inputs = trimmed(*field(Inputs));
    // The first character maps to bit 0. For example, "10000001" gives 1 | 1<<7 = 129, so input 1
    // and input 8 are set.
    if (!inputs.empty()) {
        if (inputs.size() != 8)
            return QStringLiteral("bad inputs (eight 0/1 characters)");
        int bits = 0;
        for (int k = 0; k < 8; ++k) {
            if (inputs[static_cast<std::size_t>(k)] == '1')
                bits |= 1 << k;
            else if (inputs[static_cast<std::size_t>(k)] != '0')
                return QStringLiteral("bad inputs (eight 0/1 characters)");
        }
        p->inputs = static_cast<std::int16_t>(bits);
    }
    return {};
}

} // namespace

void readTelemetryCsv(std::FILE *f, const PositionRanges &ranges, const PositionSink &sink, ImportReport *report)
{
    report->format = QStringLiteral("csv");
    CsvReader reader(f);
    std::vector<std::string> fields;
    std::string error;
    // An empty stream, or a first record the reader flags with an error, both end the import as
    // having no header.
    if (!reader.next(&fields, &error) || !error.empty()) {
        report->fatal = QStringLiteral("no header line");
        return;
    }
    std::array<int, ColumnCount> col;
    col.fill(-1);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string_view name = trimmed(fields[i]);
        if (i == 0 && name.substr(0, 3) == "\xEF\xBB\xBF")
            name.remove_prefix(3); // UTF-8 byte order mark
        // Unknown column names are ignored. If a name repeats, the later index wins, because the
        // loop overwrites col.
        for (int c = 0; c < ColumnCount; ++c)
            if (name == kNames[static_cast<std::size_t>(c)])
                col[static_cast<std::size_t>(c)] = static_cast<int>(i);
    }
    if (col[Time] < 0 || col[Lon] < 0 || col[Lat] < 0) {
        report->fatal = QStringLiteral("line 1: header lacks time, lon or lat");
        return;
    }
    // Every data row must have exactly as many fields as the header, so a short or long row is
    // reported instead of being read against the wrong columns.
    const std::size_t width = fields.size();

    while (reader.next(&fields, &error)) {
        if (!error.empty()) {
            // A record the reader could not split is reported with its starting line, and reading
            // goes on with the next record.
            report->bad(reader.startLine(), QString::fromStdString(error));
            continue;
        }
        if (fields.size() != width) {
            report->bad(reader.startLine(), QStringLiteral("%1 fields, header has %2").arg(fields.size()).arg(width));
            continue;
        }
        Position p;
        QString why = parseRow(fields, col, &p);
        if (why.isEmpty())
            why = ranges.problem(p);
        if (!why.isEmpty()) {
            report->bad(reader.startLine(), why);
            continue;
        }
        // A refused position stops the whole import. Rows already passed to the sink stay counted
        // in imported.
        if (!sink(p)) {
            report->fatal = QStringLiteral("line %1: cannot store the position").arg(reader.startLine());
            return;
        }
        ++report->imported;
    }
    // A read failure after the loop is fatal, even though the rows imported before it remain
    // counted.
    if (reader.failed())
        report->fatal = QStringLiteral("read error");
}

} // namespace kestrava
