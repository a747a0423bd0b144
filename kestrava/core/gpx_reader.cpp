#include "gpx_reader.h"

#include "text_numbers.h"
#include "track_cleaner.h"
#include "xml_scanner.h"

namespace kestrava {

namespace {

struct PointParse {
    Position p;
    bool hasTime = false;
    QString error;
    std::string fix;
    std::int64_t line = 0;
};

// Reads the children of a trkpt up to its end tag. False on an XML error.
bool readPointChildren(XmlScanner& xml, PointParse* pt)
{
    int depth = 1;
    std::string field; // the simple element being read, empty when none
    std::string value;
    for (;;) {
        switch (xml.next()) {
        case XmlScanner::Token::StartElement: {
            ++depth;
            const std::string_view name = xml.localName();
            if (depth == 2 || name == "speed" || name == "course")
                field.assign(name);
            else
                field.clear();
            value.clear();
            break;
        }
        case XmlScanner::Token::Text:
            if (!field.empty())
                value += xml.text();
            break;
        case XmlScanner::Token::EndElement: {
            --depth;
            if (depth == 0)
                return true;
            const std::string_view t = trimmed(value);
            double v = 0;
            if (field == "time") {
                pt->hasTime = parseIsoTime(t, &pt->p.timeMs);
                if (!pt->hasTime)
                    pt->error = QStringLiteral("bad time '%1'").arg(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
            } else if (field == "ele") {
                parseDouble(t, &pt->p.altitude);
            } else if (field == "speed") {
                if (parseDouble(t, &v) && v >= 0)
                    pt->p.speed = v * 3.6;
            } else if (field == "course") {
                parseDouble(t, &pt->p.course);
            } else if (field == "sat") {
                if (parseDouble(t, &v) && v >= 0 && v <= 127)
                    pt->p.satellites = static_cast<std::int8_t>(v);
            } else if (field == "fix") {
                pt->fix.assign(t);
            }
            field.clear();
            value.clear();
            break;
        }
        case XmlScanner::Token::EndOfDocument:
        case XmlScanner::Token::Error:
            return false;
        }
    }
}

} // namespace

void readGpx(std::FILE* f, const PositionSink& sink, ImportReport* report)
{
    report->format = QStringLiteral("gpx");
    XmlScanner xml(f);
    bool sawGpx = false;
    Position prev;
    bool havePrev = false;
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
            havePrev = false; // no speed is derived across segments
        if (name != "trkpt")
            continue;
        PointParse pt;
        pt.line = xml.lineNumber();
        const bool okLat = xml.attribute("lat", &lat) && parseDouble(lat, &pt.p.lat) && pt.p.lat >= -90 && pt.p.lat <= 90;
        const bool okLon = xml.attribute("lon", &lon) && parseDouble(lon, &pt.p.lon) && pt.p.lon >= -180 && pt.p.lon <= 180;
        if (!readPointChildren(xml, &pt))
            break;
        if (!okLat || !okLon) {
            report->bad(pt.line, QStringLiteral("track point without a valid lat/lon"));
            continue;
        }
        if (!pt.hasTime) {
            report->bad(pt.line, pt.error.isEmpty() ? QStringLiteral("track point without time") : pt.error);
            continue;
        }
        // Some writers put fix "none" on every good point; trust it only
        // when the satellites do not contradict it.
        if (pt.fix == "none" && pt.p.satellites < 3)
            pt.p.valid = 0;
        if (havePrev && pt.p.timeMs > prev.timeMs) {
            const double dt = static_cast<double>(pt.p.timeMs - prev.timeMs) / 1000.0;
            if (!known(pt.p.speed))
                pt.p.speed = distanceMetres(prev.lon, prev.lat, pt.p.lon, pt.p.lat) / dt * 3.6;
            if (!known(pt.p.course))
                pt.p.course = shortLegCourseDegrees(prev.lon, prev.lat, pt.p.lon, pt.p.lat);
        }
        if (!sink(pt.p)) {
            report->fatal = QStringLiteral("line %1: cannot store the position").arg(pt.line);
            return;
        }
        ++report->imported;
        prev = pt.p;
        havePrev = true;
    }
    if (!xml.error().empty()) {
        report->fatal = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(QString::fromStdString(xml.error()));
        return;
    }
    if (!sawGpx)
        report->fatal = QStringLiteral("not a GPX document");
}

} // namespace kestrava
