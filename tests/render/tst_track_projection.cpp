// The screen polyline of the tracks: moves, lines and collapsed runs beyond
// an edge, over tracks given in pixels.
#include "render/track_projection.h"
#include "track_fixtures.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The view covers columns 0 to 99 and rows 0 to 79, so x = 100 or y = 80 already lies beyond the
// right or bottom edge, as the outsideCode rows show.
constexpr int32_t ViewWidth = 100;
constexpr int32_t ViewHeight = 80;

using Tracks = std::vector<std::vector<QPointF>>;

// Raises the stop request (and the drag, if asked) when it is handed the
// points of one chosen track, as a newer redraw does mid-projection.
class StoppingProjector : public PixelProjector {
public:
    // trigger is matched by address, not by contents, so the stop goes up only for the one block
    // whose coordinate pointer equals it; stop is held by reference and must outlive the
    // projector.
    StoppingProjector(const double *trigger, std::atomic<int32_t> &stop)
        : m_trigger(trigger)
        , m_stop(stop)
    {
    }
    void project(const double *points, int32_t pointCount, double *xyOut) const override
    {
        // The stop is raised before the block is converted, so the triggering track's points are
        // still converted in full; only the projection's own checks can react to the flag.
        if (points == m_trigger)
            m_stop.store(1);
        PixelProjector::project(points, pointCount, xyOut);
    }

private:
    const double *m_trigger;
    std::atomic<int32_t> &m_stop;
};

} // namespace

// Needed so that QTest::addColumn<Tracks> and QFETCH can carry the nested point vectors.
Q_DECLARE_METATYPE(Tracks)

class TrackProjectionTest : public QObject {
    Q_OBJECT

private slots:
    void outsideCode_data();
    void outsideCode();
    void polyline_data();
    void polyline();
    void shortBlocksYieldAtMostAMove_data();
    void shortBlocksYieldAtMostAMove();
    void farPixelsAreHeldAtThe32BitEnds_data();
    void farPixelsAreHeldAtThe32BitEnds();
    void stopEndsTheProjectionOnlyWhileDragging_data();
    void stopEndsTheProjectionOnlyWhileDragging();
};

// Each edge gives one bit: 1 for x < 0, 2 for y < 0, 4 for x >= width, 8 for y >= height; corners
// add their bits, so above-left is 1 + 2 = 3 and below-right is 4 + 8 = 12.
void TrackProjectionTest::outsideCode_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("code");
    QTest::newRow("top-left pixel") << 0 << 0 << 0;
    QTest::newRow("bottom-right pixel") << ViewWidth - 1 << ViewHeight - 1 << 0;
    QTest::newRow("x = width") << ViewWidth << 0 << 4;
    QTest::newRow("y = height") << 0 << ViewHeight << 8;
    QTest::newRow("left") << -1 << 5 << 1;
    QTest::newRow("above") << 5 << -1 << 2;
    QTest::newRow("above left") << -1 << -1 << 3;
    QTest::newRow("below right") << ViewWidth << ViewHeight << 12;
}

void TrackProjectionTest::outsideCode()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, code);
    QCOMPARE(OutsideCode(x, y, ViewWidth, ViewHeight), code);
}

void TrackProjectionTest::polyline_data()
{
    QTest::addColumn<Tracks>("tracks");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no tracks") << Tracks{} << "";
    QTest::newRow("one point: one move") << Tracks{{{10, 10}}} << "M10,10";
    QTest::newRow("tracks are never joined")
        << Tracks{{{10, 10}, {20, 10}}, {{30, 30}, {40, 30}}} << "M10,10 L20,10 M30,30 L40,30";
    // (-5,10) is the first point of the run beyond the left edge, so its line is kept; (-20,12)
    // shares code 1 and is dropped; (-30,15), the run's last point, becomes a move so the line
    // back to (5,20) starts where the track left the run.
    QTest::newRow("run beyond the left edge and back")
        << Tracks{{{10, 10}, {-5, 10}, {-20, 12}, {-30, 15}, {5, 20}}} << "M10,10 L-5,10 M-30,15 L5,20";
    // y = 80 already has code 8, so (10,80) opens the run, (12,500) is dropped and (14,90) is the
    // move before the return to (16,79).
    QTest::newRow("run beyond the bottom edge, y = height included")
        << Tracks{{{10, 70}, {10, ViewHeight}, {12, 500}, {14, 90}, {16, 79}}} << "M10,70 L10,80 M14,90 L16,79";
    // The end points lie beyond different edges (codes 1 and 4), so the segment is not collapsed
    // even though neither end is inside.
    QTest::newRow("segment across the view from left to right is kept")
        << Tracks{{{-10, 40}, {ViewWidth + 10, 40}}} << "M-10,40 L110,40";
    QTest::newRow("segment passing a corner between two edges is kept")
        << Tracks{{{-10, 10}, {10, -10}}} << "M-10,10 L10,-10";
    QTest::newRow("track starting beyond an edge carries its move along")
        << Tracks{{{-5, 5}, {-10, 5}, {-20, 6}, {10, 5}}} << "M-20,6 L10,5";
    // The pending line of the first track makes the second one start a new
    // move beyond the edge instead of carrying its first move along.
    QTest::newRow("pending line carried into the next track")
        << Tracks{{{10, 10}, {20, 10}}, {{-5, 5}, {-10, 5}, {-20, 5}, {10, 5}}} << "M10,10 L20,10 M-5,5 M-20,5 L10,5";
    // The first track ends on a move, so the second track's moves beyond the edge collapse into
    // the single M-2,2; in the row above the first track ends on a line, and the second track's
    // opening move M-5,5 is emitted before its run's last move.
    QTest::newRow("no pending line carried into the next track")
        << Tracks{{{10, 10}, {-5, 10}, {-6, 10}}, {{-1, 1}, {-2, 2}, {5, 5}}} << "M10,10 L-5,10 M-6,10 M-2,2 L5,5";
    // 11.2 and (10.8,9.6) both round to the pixel of the last line and are dropped; the return
    // from 12 to 11 stays because only a repeat of the vertex just emitted is removed.
    QTest::newRow("lines to the pixel just drawn to are dropped")
        << Tracks{{{10, 10}, {11, 10}, {11.2, 10}, {10.8, 9.6}, {12, 10}, {11, 10}}} << "M10,10 L11,10 L12,10 L11,10";
    // The second (10,10) follows a move and is kept as a line; the third repeats that line and is
    // dropped.
    QTest::newRow("a line to the pixel of a move stays: it draws a dot")
        << Tracks{{{10, 10}, {10, 10}, {10, 10}}} << "M10,10 L10,10";
    // 10.5 goes to 11 and -10.5 to -11, -0.4 goes to 0 and 0.5 to 1.
    QTest::newRow("half pixels rounded half away from zero") << Tracks{{{10.5, -0.4}, {-10.5, 0.5}}} << "M11,0 L-11,1";
}

void TrackProjectionTest::polyline()
{
    QFETCH(Tracks, tracks);
    QFETCH(QString, expected);
    // The vector is seeded with a stray vertex that no expected string contains, so ProjectTracks
    // must replace the contents rather than append.
    std::vector<TPixelDrawTrack> vertices{{1, 2, true}};
    std::atomic<int32_t> stop{0};
    std::atomic<bool> dragging{false};
    QVERIFY(ProjectTracks(MakeTracks(tracks), PixelProjector(), ViewWidth, ViewHeight, stop, dragging, vertices));
    QCOMPARE(Describe(vertices), expected);
}

void TrackProjectionTest::shortBlocksYieldAtMostAMove_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << 0 << "";
    QTest::newRow("no latitude") << 2 << "";
    // A point counts only once the block holds its latitude: two doubles give nothing, and a
    // second point without its latitude adds nothing.
    QTest::newRow("longitude and latitude") << 3 << "M10,10";
    QTest::newRow("five doubles") << 5 << "M10,10";
    QTest::newRow("second point without latitude") << 7 << "M10,10";
    QTest::newRow("two points") << 10 << "M10,10 L20,20";
}

void TrackProjectionTest::shortBlocksYieldAtMostAMove()
{
    QFETCH(int, count);
    QFETCH(QString, expected);
    // Three points are given, but count bounds the block that is projected, so only points wholly
    // inside those doubles can appear.
    TTrackList list{MakeTrack({{10, 10}, {20, 20}, {30, 30}}, count)};
    std::vector<TPixelDrawTrack> vertices;
    std::atomic<int32_t> stop{0};
    std::atomic<bool> dragging{false};
    QVERIFY(ProjectTracks(list, PixelProjector(), ViewWidth, ViewHeight, stop, dragging, vertices));
    QCOMPARE(Describe(vertices), expected);
}

void TrackProjectionTest::farPixelsAreHeldAtThe32BitEnds_data()
{
    QTest::addColumn<double>("pixel");
    QTest::addColumn<int>("expected");
    QTest::newRow("whole") << -42.0 << -42;
    // 1e12 and infinity lie beyond the int32 range and are held at its maximum; NaN is held at the
    // minimum.
    QTest::newRow("far right") << 1e12 << std::numeric_limits<int32_t>::max();
    QTest::newRow("far left") << -1e12 << std::numeric_limits<int32_t>::min();
    QTest::newRow("infinite") << HUGE_VAL << std::numeric_limits<int32_t>::max();
    QTest::newRow("not a number") << std::nan("") << std::numeric_limits<int32_t>::min();
}

void TrackProjectionTest::farPixelsAreHeldAtThe32BitEnds()
{
    QFETCH(double, pixel);
    QFETCH(int, expected);
    QCOMPARE(PixelCoordinate(pixel), expected);
}

void TrackProjectionTest::stopEndsTheProjectionOnlyWhileDragging_data()
{
    QTest::addColumn<bool>("dragging");
    QTest::addColumn<bool>("stopAtStart");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("expected");
    const QString all = QStringLiteral("M10,10 L20,10 M30,30 L40,30");
    // Without a drag the stop flag never cuts the projection short: every vertex appears and the
    // result reports completion.
    QTest::newRow("stop without a drag") << false << true << true << all;
    QTest::newRow("stop during the second track without a drag") << false << false << true << all;
    // While dragging, a stop raised before the first track ends the projection at once with no
    // vertices and a false result.
    QTest::newRow("stop while dragging") << true << true << false << "";
    // The second track's points are converted, then the check before its
    // first point ends the projection.
    QTest::newRow("stop during the second track while dragging") << true << false << false << "M10,10 L20,10";
}

void TrackProjectionTest::stopEndsTheProjectionOnlyWhileDragging()
{
    QFETCH(bool, dragging);
    QFETCH(bool, stopAtStart);
    QFETCH(bool, complete);
    QFETCH(QString, expected);
    const TTrackList list = MakeTracks({{{10, 10}, {20, 10}}, {{30, 30}, {40, 30}}});
    std::atomic<int32_t> stop{stopAtStart ? 1 : 0};
    std::atomic<bool> drag{dragging};
    std::vector<TPixelDrawTrack> vertices;
    // The second track's coordinate block is the trigger, so the stop rises only once the first
    // track is fully projected.
    const StoppingProjector projector(list[1]->Coords, stop);
    // The result is true only for a complete projection; an interrupted one keeps the vertices
    // emitted before the stop.
    QCOMPARE(ProjectTracks(list, projector, ViewWidth, ViewHeight, stop, drag, vertices), complete);
    QCOMPARE(Describe(vertices), expected);
}

QTEST_APPLESS_MAIN(TrackProjectionTest)
#include "tst_track_projection.moc"
