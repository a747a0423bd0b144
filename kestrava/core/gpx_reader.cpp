/*
 * Streams a GPX document token by token and turns each trkpt into a Position. The lat/lon
 * attributes and the child elements are parsed into a PointParse, and the point is checked against
 * the ranges. Speed and course the file lacks are derived from an earlier point of the same
 * segment, and the point goes to the sink. Bad points are counted in the report and skipped. An
 * XML error, a refusal by the sink, or a document without a gpx element makes the report fatal.
 */
#include "core/gpx_reader.h"

#include "core/text_numbers.h"
#include "core/track_cleaner.h"
#include "core/xml_scanner.h"

namespace kestrava {

namespace {

// The point being built plus the first problem found in it; later problems never overwrite error,
// so the report names the first one.
struct PointParse {
    Position p;
    bool hasTime = false;
    QString error;
    std::string fix;
    std::int64_t line = 0;
};

bool isReadField(std::string_view name)
{
    return name == "time" || name == "ele" || name == "speed" || name == "course" || name == "sat" || name == "fix";
}

// Reads the children of a trkpt up to its end tag. False on an XML error.
bool readPointChildren(XmlScanner &xml, PointParse *pt)
{
    // depth 1 is inside the trkpt itself.
    int depth = 1;
    std::string field; // the simple element being read, empty when none
    std::string value;
    bool tooLong = false;
    for (;;) {
        switch (xml.next()) {
        case XmlScanner::Token::StartElement: {
            ++depth;
            const std::string_view name = xml.localName();
            // Fields are read only as direct children of the trkpt, except speed and course, which
            // are taken from any deeper element too, such as inside extensions.
            if ((depth == 2 && isReadField(name)) || name == "speed" || name == "course")
                field.assign(name);
            else
                field.clear();
            value.clear();
            tooLong = false;
            break;
        }
        case XmlScanner::Token::Text:
            if (field.empty())
                break;
            // Text may come as several tokens. Once the total would pass kMaxGpxValueBytes, the
            // value stops growing and the point gets an error at the end tag.
            if (value.size() + xml.text().size() > kMaxGpxValueBytes)
                tooLong = true;
            else
                value += xml.text();
            break;
        case XmlScanner::Token::EndElement: {
            --depth;
            if (depth == 0)
                return true;
            const std::string_view t = trimmed(value);
            double v = 0;
            if (tooLong && pt->error.isEmpty()) {
                pt->error = QStringLiteral("<%1> longer than %2 bytes")
                                .arg(QString::fromStdString(field))
                                .arg(kMaxGpxValueBytes);
            } else if (field == "time") {
                // A time that does not parse leaves hasTime false, and the point is then reported
                // as bad.
                pt->hasTime = parseIsoTime(t, &pt->p.timeMs);
                if (!pt->hasTime && pt->error.isEmpty())
                    pt->error = QStringLiteral("bad time '%1'").arg(excerpt(t));
            } else if (field == "ele") {
                parseDouble(t, &pt->p.altitude);
            } else if (field == "speed") {
                // GPX speed is in m/s and is stored in km/h: 10 m/s becomes 36.
                if (parseDouble(t, &v))
                    pt->p.speed = v * 3.6;
                else if (!t.empty() && pt->error.isEmpty())
                    pt->error = QStringLiteral("bad speed '%1'").arg(excerpt(t));
            } else if (field == "course") {
                if (!parseDouble(t, &pt->p.course) && !t.empty() && pt->error.isEmpty())
                    pt->error = QStringLiteral("bad course '%1'").arg(excerpt(t));
            } else if (field == "sat") {
                // A satellite count outside 0..127 would not fit the int8_t and is dropped.
                if (parseDouble(t, &v) && v >= 0 && v <= 127)
                    pt->p.satellites = static_cast<std::int8_t>(v);
            } else if (field == "fix") {
                pt->fix.assign(t);
            }
            field.clear();
            value.clear();
            tooLong = false;
            break;
        }
        case XmlScanner::Token::EndOfDocument:
        case XmlScanner::Token::Error:
            return false;
        }
    }
}

// Speed and course the file lacks, from the leg between two points of a
// segment in time order (a file may run backwards).
void deriveFrom(const Position &other, Position *p)
{
    // Equal times give no leg and would make dt zero.
    if (other.timeMs == p->timeMs)
        return;
    // Ordering by time makes the course point from the earlier fix to the later one, whichever of
    // the two is p.
    const bool otherFirst = other.timeMs < p->timeMs;
    const Position &a = otherFirst ? other : *p;
    const Position &b = otherFirst ? *p : other;
    const double dt = static_cast<double>(b.timeMs - a.timeMs) / 1000.0;
    if (!known(p->speed)) {
        // For example, 100 m in 10 s is 10 m/s, that is 36 km/h.
        const double kmh = distanceMetres(a.lon, a.lat, b.lon, b.lat) / dt * 3.6;
        if (kmh <= PositionRanges::kMaxSpeedKmh)
            p->speed = kmh; // above: a jump between fixes, not a speed
    }
    if (!known(p->course))
        p->course = shortLegCourseDegrees(a.lon, a.lat, b.lon, b.lat);
}

} // namespace

void readGpx(std::FILE *f, const PositionRanges &ranges, const PositionSink &sink, ImportReport *report)
{
    report->format = QStringLiteral("gpx");
    XmlScanner xml(f);
    bool sawGpx = false;
    // The segment's last point, and the last one at another time than it:
    // a repeated time takes its speed and course from the point before.
    Position prev;
    Position beforePrev;
    bool havePrev = false;
    bool haveBeforePrev = false;
    std::string lat, lon;
    for (;;) {
        const auto token = xml.next();
        if (token == XmlScanner::Token::EndOfDocument || token == XmlScanner::Token::Error)
            break;
        if (token != XmlScanner::Token::StartElement)
            continue;
        const std::string_view name = xml.localName();
        if (name == "gpx")
            sawGpx = true;
        else if (name == "trkseg")
            havePrev = haveBeforePrev = false; // no speed is derived across segments
        if (name != "trkpt")
            continue;
        PointParse pt;
        pt.line = xml.lineNumber();
        const bool okLat =
            xml.attribute("lat", &lat) && parseDouble(lat, &pt.p.lat) && pt.p.lat >= -90 && pt.p.lat <= 90;
        const bool okLon =
            xml.attribute("lon", &lon) && parseDouble(lon, &pt.p.lon) && pt.p.lon >= -180 && pt.p.lon <= 180;
        // The children are read even when lat/lon is bad, so the scanner moves past the point's
        // end tag before the next trkpt. A false return, an XML error or the end of the document,
        // ends the scan.
        if (!readPointChildren(xml, &pt))
            break;
        if (!okLat || !okLon) {
            report->bad(pt.line, QStringLiteral("track point without a valid lat/lon"));
            continue;
        }
        if (!pt.hasTime || !pt.error.isEmpty()) {
            report->bad(pt.line, pt.error.isEmpty() ? QStringLiteral("track point without time") : pt.error);
            continue;
        }
        // Checked only after the point's own problems, so each bad point is reported once, with
        // the first reason found.
        if (const QString why = ranges.problem(pt.p); !why.isEmpty()) {
            report->bad(pt.line, why);
            continue;
        }
        // Some writers put fix "none" on every good point; trust it only
        // when the satellites do not contradict it.
        if (pt.fix == "none" && pt.p.satellites < 3)
            pt.p.valid = 0;
        // A point at prev's time derives from beforePrev instead. That point is the one prev
        // itself followed at another time, so the repeated point gets the same leg.
        if (havePrev && prev.timeMs != pt.p.timeMs)
            deriveFrom(prev, &pt.p);
        else if (haveBeforePrev)
            deriveFrom(beforePrev, &pt.p);
        if (!sink(pt.p)) {
            report->fatal = QStringLiteral("line %1: cannot store the position").arg(pt.line);
            return;
        }
        ++report->imported;
        // beforePrev advances only when the time changes, which keeps it at a time other than
        // prev's; bad points never become prev.
        if (havePrev && prev.timeMs != pt.p.timeMs) {
            beforePrev = prev;
            haveBeforePrev = true;
        }
        prev = pt.p;
        havePrev = true;
    }
    // An XML error is fatal even after points were already passed to the sink.
    if (!xml.error().empty()) {
        report->fatal = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(QString::fromStdString(xml.error()));
        return;
    }
    if (!sawGpx)
        report->fatal = QStringLiteral("not a GPX document");
}

} // namespace kestrava
