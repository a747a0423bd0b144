// The overlay of long tracks: the levels and skipped runs leave the polyline
// as the full walk gives it (or within a pixel where points are finer than
// pixels), and a strip drawn alone matches the same strip of a full overlay.

#include "render/track_overlay.h"
#include "render/track_raster.h"
#include "track_fixtures.h"
#include "tracks/track_levels.h"

#include <QRect>
#include <QTest>

#include <atomic>
#include <cmath>

#include <random>

namespace {

constexpr int ViewWidth = 400;
constexpr int ViewHeight = 300;

// Pixels are degrees times a scale, about an origin.
class ScaledProjector : public TrackProjector {
public:
    explicit ScaledProjector(double scale, double originX = 0, double originY = 0)
        : m_scale(scale)
        , m_x(originX)
        , m_y(originY)
    {
    }
    void project(const double *points, int32_t pointCount, double *xyOut) const override
    {
        projected += pointCount;
        for (int32_t k = 0; k < pointCount; ++k) {
            xyOut[2 * k] = RoundHalfAway((points[PointStride * k + 1] - m_x) * m_scale);
            xyOut[2 * k + 1] = RoundHalfAway((points[PointStride * k + 2] - m_y) * m_scale);
        }
    }

    // Points converted so far.
    mutable std::atomic<long> projected{0};

private:
    double m_scale, m_x, m_y;
};

// A walk in pixels of the unit scale, wandering well beyond the view on all
// sides, with stops that repeat a point.
std::vector<QPointF> walk(int points, double step, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<QPointF> out;
    double x = ViewWidth / 2.0, y = ViewHeight / 2.0, heading = 0;
    for (int k = 0; k < points; ++k) {
        if (unit(rng) < 0.02) {
            out.push_back({x, y});
            continue;
        }
        heading += (unit(rng) - 0.5) * 1.5;
        x += step * std::cos(heading);
        y += step * std::sin(heading);
        if (x < -ViewWidth || x > 2 * ViewWidth)
            heading = 3.1416 - heading;
        if (y < -ViewHeight || y > 2 * ViewHeight)
            heading = -heading;
        out.push_back({x, y});
    }
    return out;
}

// The polyline as the full walk over every point gives it: the levels are
// never built when the stop flag is up, and a stop without a drag does not cut
// the projection short.
std::vector<TPixelDrawTrack> fullWalk(const std::vector<std::vector<QPointF>> &tracks, const TrackProjector &projector)
{
    const std::atomic<int32_t> stop{1};
    const std::atomic<bool> dragging{false};
    std::vector<TPixelDrawTrack> vertices;
    (void)ProjectTracks(MakeTracks(tracks), projector, ViewWidth, ViewHeight, stop, dragging, vertices);
    return vertices;
}

QImage picture(const std::vector<TPixelDrawTrack> &vertices)
{
    QImage image(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    const std::atomic<int32_t> noStop{0};
    for (const TrackPen &pen : {TrackOutlinePen, TrackLinePen})
        DrawTrackPass(image, vertices, pen, noStop);
    return image;
}

// Pixels of a colour in one picture with no pixel of that colour within one
// pixel in the other.
int unmatched(const QImage &a, const QImage &b, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != colour)
                continue;
            bool near = false;
            for (int j = -1; j <= 1 && !near; ++j)
                for (int i = -1; i <= 1 && !near; ++i)
                    near = QRect(0, 0, b.width(), b.height()).contains(x + i, y + j) && b.pixel(x + i, y + j) == colour;
            count += !near;
        }
    return count;
}

} // namespace

class TrackOverlayTest : public QObject {
    Q_OBJECT

private slots:
    void skippedRunsLeaveThePolylineAsItWas_data();
    void skippedRunsLeaveThePolylineAsItWas();
    void coarseScaleWalksFewVerticesForTheSamePicture();
    void stripMatchesTheFullOverlay_data();
    void stripMatchesTheFullOverlay();
};

void TrackOverlayTest::skippedRunsLeaveThePolylineAsItWas_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("points");
    QTest::newRow("short steps, long runs off the view") << 3.0 << 40000;
    QTest::newRow("steps of tens of pixels") << 25.0 << 20000;
    QTest::newRow("one chunk and a bit") << 6.0 << 70;
}

void TrackOverlayTest::skippedRunsLeaveThePolylineAsItWas()
{
    QFETCH(double, step);
    QFETCH(int, points);
    // Steps of at least a pixel at a scale of one degree a pixel: no level
    // may drop a vertex, so the polyline must be the full walk's exactly,
    // with the pending line carried across tracks.
    const std::vector<std::vector<QPointF>> tracks{walk(points, step, 1), walk(points / 2, step, 2)};
    const ScaledProjector projector(1.0);
    const std::atomic<int32_t> noStop{0};
    const std::atomic<bool> dragging{false};
    std::vector<TPixelDrawTrack> vertices;
    QVERIFY(ProjectTracks(MakeTracks(tracks), projector, ViewWidth, ViewHeight, noStop, dragging, vertices));
    QCOMPARE(Describe(vertices), Describe(fullWalk(tracks, projector)));
}

void TrackOverlayTest::coarseScaleWalksFewVerticesForTheSamePicture()
{
    // 200,000 points a twentieth of a pixel apart: the levels walk far fewer
    // of them and draw the same picture within a pixel.
    const std::vector<std::vector<QPointF>> tracks{walk(200000, 1.0, 3)};
    const ScaledProjector projector(0.05, -2000, -1500);
    const std::atomic<int32_t> noStop{0};
    const std::atomic<bool> dragging{false};
    std::vector<TPixelDrawTrack> vertices;
    QVERIFY(ProjectTracks(MakeTracks(tracks), projector, ViewWidth, ViewHeight, noStop, dragging, vertices));
    const long walked = projector.projected;
    const std::vector<TPixelDrawTrack> full = fullWalk(tracks, projector);
    QVERIFY2(walked * 4 < 200000, qPrintable(QStringLiteral("%1 points walked").arg(walked)));
    const QImage coarse = picture(vertices), fine = picture(full);
    for (QRgb colour : {qRgb(255, 0, 0), qRgb(0, 0, 0)}) {
        QCOMPARE(unmatched(coarse, fine, colour), 0);
        QCOMPARE(unmatched(fine, coarse, colour), 0);
    }
}

void TrackOverlayTest::stripMatchesTheFullOverlay_data()
{
    QTest::addColumn<QRect>("strip");
    QTest::newRow("column at the left edge") << QRect(0, 0, 30, ViewHeight);
    QTest::newRow("column at the right edge") << QRect(ViewWidth - 7, 0, 7, ViewHeight);
    QTest::newRow("row at the bottom") << QRect(30, ViewHeight - 12, ViewWidth - 30, 12);
    QTest::newRow("row at the top") << QRect(0, 0, ViewWidth, 1);
    QTest::newRow("inside") << QRect(100, 80, 50, 40);
}

void TrackOverlayTest::stripMatchesTheFullOverlay()
{
    QFETCH(QRect, strip);
    const TTrackList tracks = MakeTracks({walk(30000, 4.0, 4), walk(30000, 15.0, 5)});
    const ScaledProjector projector(1.0);
    const std::atomic<int32_t> noStop{0};
    QImage full(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::white);
    QVERIFY(DrawTrackOverlayInto(full, tracks, projector, noStop));
    QImage pieced(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
    pieced.fill(Qt::white);
    QVERIFY(DrawTracksInStrip(pieced, strip, tracks, projector, noStop));
    for (int y = 0; y < ViewHeight; ++y)
        for (int x = 0; x < ViewWidth; ++x) {
            const QRgb expected = strip.contains(x, y) ? full.pixel(x, y) : qRgb(255, 255, 255);
            if (pieced.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
        }
}

QTEST_APPLESS_MAIN(TrackOverlayTest)
#include "tst_track_overlay.moc"
