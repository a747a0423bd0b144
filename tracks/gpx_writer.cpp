/*
 * Streams tracks as GPX 1.1 through QXmlStreamWriter. WriteGpx walks each track's points in groups
 * of five, drops those usable rejects, and opens and closes trkseg elements around gaps. Each
 * point's time is formatted by gpxTime and each track name is passed through xmlSafe. Device
 * errors are not checked after each write but read once at the end from the writer.
 */
#include "tracks/gpx_writer.h"

#include <QDateTime>
#include <QIODevice>
#include <QXmlStreamWriter>

#include <cmath>

namespace {

// Unix seconds to GPX time; whole seconds unless the time has a fraction.
QString gpxTime(double seconds)
{
    // Rounding to milliseconds decides the format: 1.5 s becomes 1500 ms and keeps its fraction,
    // while 1.0004 s becomes 1000 ms and is written in whole seconds.
    const qint64 ms = qint64(std::llround(seconds * 1000.0));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return time.toString(ms % 1000 == 0 ? Qt::ISODate : Qt::ISODateWithMs);
}

// XML 1.0 cannot hold most control characters, even escaped.
QString xmlSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    // Each character XML cannot hold becomes a space, so the name keeps its length; 0xFFFE and
    // 0xFFFF are not XML characters either.
    for (const QChar c : text)
        safe += (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c.unicode() == 0xFFFE ||
                c.unicode() == 0xFFFF
            ? QChar(u' ')
            : c;
    return safe;
}

bool usable(const double *p)
{
    // Times from 1970 to the year 9999; written so that NaNs fail.
    return p[1] >= -180.0 && p[1] <= 180.0 && p[2] >= -90.0 && p[2] <= 90.0 && p[0] >= 0.0 && p[0] < 2.5e11;
}

} // namespace

bool WriteGpx(QIODevice &out, const QList<TGpxTrack> &tracks, double gapSeconds)
{
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("gpx"));
    xml.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
    xml.writeNamespace(QStringLiteral("http://www.garmin.com/xmlschemas/TrackPointExtension/v2"),
                       QStringLiteral("gpxtpx"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("Polytrace"));
    const QString ext = QStringLiteral("http://www.garmin.com/xmlschemas/TrackPointExtension/v2");

    for (const TGpxTrack &entry : tracks) {
        if (!entry.Track)
            continue;
        const TTrackArray &track = *entry.Track;
        xml.writeStartElement(QStringLiteral("trk"));
        xml.writeTextElement(QStringLiteral("name"), xmlSafe(entry.Name));
        bool open = false;
        double lastTime = 0;
        // Only whole groups of five doubles are read; a trailing partial group is ignored.
        for (int64_t i = 0; i + 5 <= track.Count; i += 5) {
            const double *p = track.Coords + i;
            if (!usable(p)) {
                if (open)
                    xml.writeEndElement();
                open = false;
                continue;
            }
            // With a gap of 600 s, points at 1000 s and 1700 s fall into different segments, as
            // does any point earlier than the one written before it.
            if (open && (p[0] - lastTime > gapSeconds || p[0] < lastTime)) {
                xml.writeEndElement();
                open = false;
            }
            if (!open) {
                xml.writeStartElement(QStringLiteral("trkseg"));
                open = true;
            }
            lastTime = p[0];
            xml.writeStartElement(QStringLiteral("trkpt"));
            xml.writeAttribute(QStringLiteral("lat"), QString::number(p[2], 'f', 8));
            xml.writeAttribute(QStringLiteral("lon"), QString::number(p[1], 'f', 8));
            xml.writeTextElement(QStringLiteral("time"), gpxTime(p[0]));
            const bool speed = std::isfinite(p[3]) && p[3] >= 0;
            const bool course = std::isfinite(p[4]) && p[4] >= 0 && p[4] <= 360;
            if (speed || course) {
                xml.writeStartElement(QStringLiteral("extensions"));
                xml.writeStartElement(ext, QStringLiteral("TrackPointExtension"));
                if (speed)
                    xml.writeTextElement(ext, QStringLiteral("speed"), QString::number(p[3] / 3.6, 'f', 4));
                if (course)
                    xml.writeTextElement(ext, QStringLiteral("course"), QString::number(p[4], 'f', 1));
                // Closes TrackPointExtension, then extensions.
                xml.writeEndElement();
                xml.writeEndElement();
            }
            xml.writeEndElement(); // trkpt
        }
        if (open)
            xml.writeEndElement();
        xml.writeEndElement(); // trk
    }
    xml.writeEndDocument();
    // The writer records a failed device write, so this one check covers the whole document.
    return !xml.hasError();
}
