#include "gpx_reader.h"

#include "text_numbers.h"
#include "track_cleaner.h"

#include <QXmlStreamReader>

namespace kestrava {

namespace {

bool toDouble(QStringView s, double* out)
{
    const QByteArray latin = s.toLatin1();
    return parseDouble(std::string_view(latin.constData(), static_cast<std::size_t>(latin.size())), out);
}

struct PointParse {
    Position p;
    bool hasTime = false;
    QString error;
    QString fix;
    qint64 line = 0;
};

// Reads the children of a trkpt up to its end element.
void readPointChildren(QXmlStreamReader& xml, PointParse* pt)
{
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"time" || name == u"ele" || name == u"speed" || name == u"course" || name == u"sat"
            || name == u"fix") {
            const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
            const QStringView t = QStringView(text).trimmed();
            if (name == u"time") {
                const QByteArray latin = t.toLatin1();
                pt->hasTime = parseIsoTime(std::string_view(latin.constData(), static_cast<std::size_t>(latin.size())), &pt->p.timeMs);
                if (!pt->hasTime)
                    pt->error = QStringLiteral("bad time '%1'").arg(t.toString());
            } else if (name == u"ele") {
                toDouble(t, &pt->p.altitude);
            } else if (name == u"speed") {
                double v;
                if (toDouble(t, &v) && v >= 0)
                    pt->p.speed = v * 3.6;
            } else if (name == u"course") {
                toDouble(t, &pt->p.course);
            } else if (name == u"sat") {
                double v;
                if (toDouble(t, &v) && v >= 0 && v <= 127)
                    pt->p.satellites = static_cast<std::int8_t>(v);
            } else {
                pt->fix = t.toString();
            }
        } else {
            ++depth; // descend into extensions and unknown elements
        }
    }
}

} // namespace

void readGpx(QIODevice* device, const PositionSink& sink, ImportReport* report)
{
    report->format = QStringLiteral("gpx");
    QXmlStreamReader xml(device);
    bool sawGpx = false;
    Position prev;
    bool havePrev = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"gpx")
                sawGpx = true;
            else if (xml.name() == u"trkseg")
                havePrev = false; // no speed is derived across segments
            if (xml.name() != u"trkpt")
                continue;
            PointParse pt;
            pt.line = xml.lineNumber();
            const auto attrs = xml.attributes();
            const bool okLat = toDouble(attrs.value(QLatin1String("lat")), &pt.p.lat) && pt.p.lat >= -90 && pt.p.lat <= 90;
            const bool okLon = toDouble(attrs.value(QLatin1String("lon")), &pt.p.lon) && pt.p.lon >= -180 && pt.p.lon <= 180;
            readPointChildren(xml, &pt);
            if (xml.hasError())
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
            if (pt.fix == QLatin1String("none") && pt.p.satellites < 3)
                pt.p.valid = 0;
            if (havePrev && pt.p.timeMs > prev.timeMs) {
                const double dt = static_cast<double>(pt.p.timeMs - prev.timeMs) / 1000.0;
                if (!known(pt.p.speed))
                    pt.p.speed = distanceMetres(prev.lon, prev.lat, pt.p.lon, pt.p.lat) / dt * 3.6;
                if (!known(pt.p.course))
                    pt.p.course = bearingDegrees(prev.lon, prev.lat, pt.p.lon, pt.p.lat);
            }
            if (!sink(pt.p)) {
                report->fatal = QStringLiteral("line %1: cannot store the position").arg(pt.line);
                return;
            }
            ++report->imported;
            prev = pt.p;
            havePrev = true;
        }
    }
    if (xml.hasError()) {
        report->fatal = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return;
    }
    if (!sawGpx)
        report->fatal = QStringLiteral("not a GPX document");
}

} // namespace kestrava
