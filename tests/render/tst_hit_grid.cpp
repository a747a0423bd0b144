// What the hit grid answers for a pointer: the nearest track point within
// six pixels, ties to the point drawn last, and the marker drawn on top.

#include "render/hit_grid.h"
#include "track_fixtures.h"

#include <QTest>

namespace {

const std::atomic<int32_t> NoStop{0};

// Events whose longitude and latitude are their pixel x and y.
const GeoToPixel Identity = [](double lon, double lat, double &x, double &y) {
    x = lon;
    y = lat;
    return true;
};

} // namespace

class HitGridTest : public QObject {
    Q_OBJECT

private slots:
    void nearestTrackPoint_data();
    void nearestTrackPoint();
    void pointsOffTheViewAndEmptyTracks();
    void stopLeavesTheGridUnfinished();
    void markerUnderThePointer_data();
    void markerUnderThePointer();
};

void HitGridTest::nearestTrackPoint_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<int>("track"); // -1: nothing
    QTest::addColumn<int>("point");
    // Track 0: (50,50) (60,50) (70,50) (80,50); track 1: (60,50) again, then (100,100).
    QTest::newRow("on a point") << QPoint(50, 50) << 0 << 0;
    QTest::newRow("nearer of two") << QPoint(54, 50) << 0 << 0;
    QTest::newRow("tie between neighbours goes to the later") << QPoint(75, 50) << 0 << 3;
    QTest::newRow("same pixel in two tracks: the one drawn last") << QPoint(60, 52) << 1 << 0;
    QTest::newRow("6 px away counts") << QPoint(106, 100) << 1 << 1;
    QTest::newRow("6 px up counts") << QPoint(100, 94) << 1 << 1;
    QTest::newRow("diagonal 4,4 (5.7 px) counts") << QPoint(104, 104) << 1 << 1;
    QTest::newRow("diagonal 5,4 (6.4 px) does not") << QPoint(105, 104) << -1 << -1;
    QTest::newRow("7 px away does not") << QPoint(107, 100) << -1 << -1;
    QTest::newRow("outside the view") << QPoint(-1, 50) << -1 << -1;
}

void HitGridTest::nearestTrackPoint()
{
    QFETCH(QPoint, pointer);
    QFETCH(int, track);
    QFETCH(int, point);
    THitGrid grid(200, 150);
    QVERIFY(grid.addTracks(MakeTracks({{{50, 50}, {60, 50}, {70, 50}, {80, 50}}, {{60, 50}, {100, 100}}}),
                           PixelProjector(), NoStop));
    const TTrackHit hit = grid.trackAt(pointer.x(), pointer.y());
    QCOMPARE(hit.track, track);
    QCOMPARE(hit.point, point);
}

void HitGridTest::pointsOffTheViewAndEmptyTracks()
{
    // A point just beyond the edge is still the nearest for a pointer at the
    // edge; an empty track in between does not shift the numbering.
    THitGrid grid(100, 100);
    TTrackList tracks = MakeTracks({{{-3, 10}, {-500, 10}}, {}, {{99, 99}}});
    QVERIFY(grid.addTracks(tracks, PixelProjector(), NoStop));
    QCOMPARE(grid.trackAt(0, 10).track, 0);
    QCOMPARE(grid.trackAt(0, 10).point, 0);
    QCOMPARE(grid.trackAt(99, 99).track, 2);
    QCOMPARE(grid.trackAt(99, 99).point, 0);
    QVERIFY(!grid.trackAt(50, 50));
    QCOMPARE(grid.tracks().size(), 3);
}

void HitGridTest::stopLeavesTheGridUnfinished()
{
    THitGrid grid(100, 100);
    const std::atomic<int32_t> stop{1};
    QVERIFY(!grid.addTracks(MakeTracks({{{10, 10}}}), PixelProjector(), stop));
}

void HitGridTest::markerUnderThePointer_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<int>("list");
    QTest::addColumn<int>("index");
    // Stops at (40,40) and (50,40); speeding at (50,40) too, drawn after the
    // stops; a sensor event switched off at (120,40). Glyphs cover
    // x - 8 .. x + 15 and y - 8 .. y + 15.
    QTest::newRow("glyph's top-left pixel") << QPoint(32, 32) << 0 << 0;
    QTest::newRow("left of the glyph") << QPoint(31, 40) << -1 << -1;
    QTest::newRow("overlap: the later list on top") << QPoint(45, 45) << 3 << 0;
    QTest::newRow("glyph's bottom-right pixel") << QPoint(65, 55) << 3 << 0;
    QTest::newRow("below the glyph") << QPoint(65, 56) << -1 << -1;
    QTest::newRow("a list switched off") << QPoint(120, 40) << -1 << -1;
}

void HitGridTest::markerUnderThePointer()
{
    QFETCH(QPoint, pointer);
    QFETCH(int, list);
    QFETCH(int, index);
    TEventLists events;
    events[0] = {TPointDouble{40, 40}, TPointDouble{50, 40}};
    events[3] = {TPointDouble{50, 40}};
    events[4] = {TPointDouble{120, 40}};
    std::array<bool, EventListCount> shown{};
    shown[0] = shown[3] = true;
    THitGrid grid(200, 150);
    QVERIFY(grid.addMarkers(events, shown, Identity, NoStop));
    const TMarkerHit hit = grid.markerAt(pointer.x(), pointer.y());
    QCOMPARE(hit.list, list);
    QCOMPARE(hit.index, index);
}

QTEST_MAIN(HitGridTest)
#include "tst_hit_grid.moc"
