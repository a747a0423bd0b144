// Built tracks saved as GPX 1.1 come back the same through our own importer
// (kestrava import, read from the store it wrote) and through GPSBabel.
#include "core/store.h"
#include "tests/support/private_bus.h"
#include "tracks/gpx_writer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <vector>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// A track as the server delivers it: time, longitude, latitude, speed (km/h),
// course per point. Points 0..99 one second apart, then a silence of 20
// minutes, then 40 more.
std::shared_ptr<const TTrackArray> drivenTrack(double lon0, int itemIndex)
{
    // Owner holds the shared vector, so Coords, which points into it, stays valid as long as the
    // track lives.
    auto block = std::make_shared<std::vector<double>>();
    // Start time in epoch seconds; both tracks use the same one.
    double time = 1283162400.0;
    for (int k = 0; k < 140; ++k) {
        // Before point 100 the time jumps 1200 s on top of the usual 1 s step, so points 99 and
        // 100 are 1201 s apart.
        if (k == 100)
            time += 1200;
        // Every seventh point stands still (k = 0, 7, 14 and so on). The others move at 20 to 69
        // km/h; k = 3 gives 23.
        const double speed = k % 7 == 0 ? 0.0 : 20.0 + k % 50;
        // Five doubles per point. The long step sizes give coordinates with many decimals, which
        // the round trip compares to within 1e-7.
        block->insert(block->end(), {time, lon0 + 0.0001234567 * k, 55.1 + 0.0000765432 * k, speed, double(k % 360)});
        time += 1.0;
    }
    auto track = std::make_shared<TTrackArray>();
    track->Coords = block->data();
    // Count is the number of doubles, 140 × 5 = 700, not the number of points. The tests divide it
    // by 5 or step through it by 5.
    track->Count = int32_t(block->size());
    track->ItemIndex = itemIndex;
    track->Owner = block;
    return track;
}

} // namespace

// Writes GPX from the two-vehicle fleet and checks it three ways: by XML parsing, through kestrava
// import, and with GPSBabel.
class GpxExportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void structure();
    void roundTripThroughKestravaImport();
    void readByGpsBabel();

private:
    // Returns the path, or an empty string when the file cannot be opened or WriteGpx reports
    // failure.
    QString writeGpx(const QString &name, const QList<TGpxTrack> &tracks);

    PrivateBus m_bus;
    // The first name contains <, &, > and double quotes, so it only reads back equal if the writer
    // escapes them. The two tracks differ only in starting longitude and ItemIndex.
    const QList<TGpxTrack> m_fleet = {{QStringLiteral("ГАЗель - А123ВС <&> \"1\""), drivenTrack(36.6, 1)},
                                      {QStringLiteral("ПАЗ - В456ОР"), drivenTrack(36.7, 2)}};
};

void GpxExportTest::initTestCase()
{
    QVERIFY(m_bus.start());
    // The round-trip test adds its vehicle to this group.
    QCOMPARE(m_bus.runCli({"group", "add", "--file-id", "exports", "--name", "Exports"}), 0);
}

QString GpxExportTest::writeGpx(const QString &name, const QList<TGpxTrack> &tracks)
{
    QString path = m_bus.tempPath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !WriteGpx(file, tracks))
        return {};
    return path;
}

void GpxExportTest::structure()
{
    const QString path = writeGpx(QStringLiteral("fleet.gpx"), m_fleet);
    QVERIFY(!path.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList names;
    QList<int> segments; // per track
    QList<int> points;
    // Set at every <name> start and cleared after its first text. The comparison with exactly two
    // names would catch text from any other name element.
    bool inTrackName = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == u"gpx") {
                QCOMPARE(xml.namespaceUri().toString(), QStringLiteral("http://www.topografix.com/GPX/1/1"));
                QCOMPARE(xml.attributes().value(QStringLiteral("version")).toString(), QStringLiteral("1.1"));
            } else if (name == u"trk") {
                // Each trk appends a pair of counters that its trkseg and trkpt elements then
                // increment.
                segments << 0;
                points << 0;
            } else if (name == u"trkseg") {
                ++segments.last();
            } else if (name == u"trkpt") {
                ++points.last();
            }
            // Reset at every start element, so only text directly after <name> is taken.
            inTrackName = name == u"name";
        } else if (xml.isCharacters() && inTrackName) {
            names << xml.text().toString();
            inTrackName = false;
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(names, QStringList({m_fleet.at(0).Name, m_fleet.at(1).Name}));
    QCOMPARE(segments, QList<int>({2, 2})); // split at the 20 minutes' silence
    // 140 points per track: the silence splits the segment but drops no point.
    QCOMPARE(points, QList<int>({140, 140}));
}

void GpxExportTest::roundTripThroughKestravaImport()
{
    // Only the first track, the one whose name needs escaping, is imported, into device 41.
    const QString path = writeGpx(QStringLiteral("one.gpx"), {m_fleet.at(0)});
    QVERIFY(!path.isEmpty());
    QCOMPARE(m_bus.runCli({"vehicle", "add", "--device", "41", "--group", "exports"}), 0);
    QString out, err;
    QCOMPARE(m_bus.runCli({"import", "--device", "41", path}, &out, &err), 0);

    std::vector<Position> back;
    QString error;
    const auto store = Store::open(m_bus.databasePath(), Store::Mode::ReadOnly, &error);
    QVERIFY2(store, qPrintable(error));
    // The INT64_MIN to INT64_MAX range reads every stored position of the device.
    store->readPositions(41, INT64_MIN, INT64_MAX, back);
    const TTrackArray &sent = *m_fleet.at(0).Track;
    // One stored position per written point: 700 / 5 = 140.
    QCOMPARE(qsizetype(back.size()), qsizetype(sent.Count / 5));
    for (size_t k = 0; k < back.size(); ++k) {
        const double *p = sent.Coords + 5 * k;
        // The store keeps time in milliseconds; the written seconds times 1000, rounded, must
        // match exactly.
        QCOMPARE(back[k].timeMs, qint64(std::llround(p[0] * 1000)));
        QVERIFY2(std::abs(back[k].lon - p[1]) < 1e-7 && std::abs(back[k].lat - p[2]) < 1e-7,
                 qPrintable(QStringLiteral("point %1").arg(k)));
        // Speed must come back within 0.01 km/h. The importer reads GPX speed as m/s (1e300 is
        // reported as 3.6e+300 km/h in the import tests), so the writer's conversion has to invert
        // that.
        QVERIFY2(std::abs(back[k].speed - p[3]) < 0.01,
                 qPrintable(QStringLiteral("point %1: %2 km/h back for %3").arg(k).arg(back[k].speed).arg(p[3])));
        QVERIFY(std::abs(back[k].course - p[4]) < 0.1);
    }
}

void GpxExportTest::readByGpsBabel()
{
    const QString gpsbabel = QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
    // Skipped, not failed, when the tool is absent.
    if (gpsbabel.isEmpty())
        QSKIP("gpsbabel is not installed (scripts/install-deps.sh installs it)");
    const QString path = writeGpx(QStringLiteral("babel.gpx"), m_fleet);
    QProcess babel;
    // CSV output to stdout gives one line per track point, latitude first.
    babel.start(gpsbabel, {"-i", "gpx", "-f", path, "-o", "csv", "-F", "-"});
    QVERIFY(babel.waitForFinished(30000));
    QCOMPARE(babel.exitCode(), 0);
    // Any text on stderr fails the test, including warnings.
    QVERIFY2(babel.readAllStandardError().trimmed().isEmpty(), "gpsbabel complained");
    const QList<QByteArray> lines = babel.readAllStandardOutput().trimmed().split('\n');
    // 280 = 140 points in each of two tracks.
    QCOMPARE(lines.size(), 280);
    int k = 0;
    for (const TGpxTrack &entry : m_fleet) {
        // i steps through the flat array five doubles at a time; k counts output lines across both
        // tracks in order.
        for (int i = 0; i < entry.Track->Count; i += 5, ++k) {
            // "lat, lon, name", GPSBabel's five decimals.
            const QList<QByteArray> fields = lines.at(k).split(',');
            QVERIFY(fields.size() >= 2);
            // The 6e-6 tolerance covers five-decimal rounding, at most 5e-6, with a margin. Field
            // 0 is compared with lat at i + 2 and field 1 with lon at i + 1.
            QVERIFY2(std::abs(fields.at(0).trimmed().toDouble() - entry.Track->Coords[i + 2]) < 6e-6 &&
                         std::abs(fields.at(1).trimmed().toDouble() - entry.Track->Coords[i + 1]) < 6e-6,
                     lines.at(k).constData());
        }
    }

    // The times too, through its track-aware table output.
    QProcess table;
    // -t reads tracks, and unicsv adds a header row and date and time columns.
    table.start(gpsbabel, {"-t", "-i", "gpx", "-f", path, "-o", "unicsv", "-F", "-"});
    QVERIFY(table.waitForFinished(30000));
    QCOMPARE(table.exitCode(), 0);
    const QList<QByteArray> rows = table.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(rows.size(), 281); // a header, then every point
    QVERIFY2(rows.at(0).contains("Date,Time"), rows.at(0).constData());
    // Row 1 is point 0 at the start time. Row 101 is point 100, which is 100 + 1200 = 1300 s
    // later, or 21 min 40 s, as the two expected times differ.
    QVERIFY2(rows.at(1).trimmed().endsWith("2010/08/30,10:00:00"), rows.at(1).constData());
    QVERIFY2(rows.at(101).trimmed().endsWith("2010/08/30,10:21:40"), rows.at(101).constData()); // after the silence
}

QTEST_GUILESS_MAIN(GpxExportTest)
#include "test_gpx_export.moc"
