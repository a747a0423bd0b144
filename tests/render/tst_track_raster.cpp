// The passes of the track overlay: pixels of crossing tracks, the edge of
// the view, the stop and the budget, and the picture against QPainter's
// aliased round-capped, round-joined stroke of the same pens.
#include "render/track_raster.h"
#include "track_fixtures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTest>

#include <thread>

namespace {

// Opaque colours, so their premultiplied and straight values coincide and compare directly with
// QImage::pixel.
constexpr QRgb White = 0xFFFFFFFFu;
constexpr QRgb Black = 0xFF000000u;
constexpr QRgb Red = 0xFFFF0000u;

// Every picture uses the same format and fill, so operator== compares two of them pixel for pixel.
QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(White);
    return image;
}

// The stop is down and no drag runs, so the projection always completes and its result can be
// ignored.
std::vector<TPixelDrawTrack> polyline(const std::vector<std::vector<QPointF>> &tracks, int width, int height)
{
    std::vector<TPixelDrawTrack> vertices;
    std::atomic<int32_t> stop{0};
    std::atomic<bool> dragging{false};
    ProjectTracks(MakeTracks(tracks), PixelProjector(), width, height, stop, dragging, vertices);
    return vertices;
}

// The overlay: all black edges, then all red lines.
QImage overlay(const std::vector<TPixelDrawTrack> &vertices, int width, int height)
{
    QImage image = blank(width, height);
    std::atomic<int32_t> stop{0};
    // Every black edge is drawn before any red, so a red line passes over the black edges of other
    // tracks where they cross.
    DrawTrackPass(image, vertices, TrackOutlinePen, stop);
    DrawTrackPass(image, vertices, TrackLinePen, stop);
    return image;
}

// The same with QPainter: one polyline per run of lines, both passes.
QImage painterOverlay(const std::vector<TPixelDrawTrack> &vertices, int width, int height)
{
    QImage image = blank(width, height);
    QPainter painter(&image);
    for (const TrackPen &pen : {TrackOutlinePen, TrackLinePen}) {
        painter.setPen(QPen(QColor::fromRgba(pen.argb), pen.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Each move ends the current run and opens the next one with itself; a run is drawn only
        // with at least two vertices, so a lone move draws nothing, while a move followed by a
        // line to the same pixel draws a round-capped dot.
        QPolygon run;
        auto flush = [&] {
            if (run.size() > 1)
                painter.drawPolyline(run);
            run.clear();
        };
        for (const auto &v : vertices) {
            if (!v.lineTo)
                flush();
            run << QPoint(v.x, v.y);
        }
        flush();
    }
    return image;
}

// Pixels of a whose colour b has nowhere within one pixel of them.
int unexplained(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb colour = a.pixel(x, y);
            if (b.pixel(x, y) == colour)
                continue;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = b.valid(x + dx, y + dy) && b.pixel(x + dx, y + dy) == colour;
            if (!found)
                qDebug("unexplained %d,%d %08x (other %08x)", x, y, colour, b.pixel(x, y));
            count += found ? 0 : 1;
        }
    return count;
}

using Tracks = std::vector<std::vector<QPointF>>;

} // namespace

Q_DECLARE_METATYPE(Tracks)

class TrackRasterTest : public QObject {
    Q_OBJECT

private slots:
    void crossingTracksShowBothRedLines();
    void penWidthsAcrossAHorizontalLine_data();
    void penWidthsAcrossAHorizontalLine();
    void segmentAcrossTheWholeViewIsDrawn();
    void refusedPassDrawsNothing_data();
    void refusedPassDrawsNothing();
    void interruptedPassLeavesThePrefixItReports();
    void pictureMatchesQPainter_data();
    void pictureMatchesQPainter();
};

void TrackRasterTest::crossingTracksShowBothRedLines()
{
    // A horizontal track at y = 50 and a vertical one at x = 50, crossing at (50,50).
    const auto vertices = polyline({{{10, 50}, {90, 50}}, {{50, 10}, {50, 90}}}, 100, 100);
    const QImage image = overlay(vertices, 100, 100);
    // The red line of the first track runs on through the black edge of the
    // second, which was drawn before any red.
    for (int x : {46, 47, 48, 51, 52, 53})
        for (int y : {49, 50})
            QCOMPARE(image.pixel(x, y), Red);
    // The red line covers rows 49 and 50 with black rows 48 and 51 beside it; the same holds for
    // columns on the vertical track.
    for (int y : {46, 47, 48, 51, 52, 53})
        for (int x : {49, 50})
            QCOMPARE(image.pixel(x, y), Red);
    // Both black edges are there away from the crossing.
    QCOMPARE(image.pixel(30, 48), Black);
    QCOMPARE(image.pixel(30, 51), Black);
    QCOMPARE(image.pixel(48, 30), Black);
    QCOMPARE(image.pixel(51, 30), Black);
    QCOMPARE(image.pixel(30, 47), White);
    QCOMPARE(image.pixel(47, 30), White);
}

void TrackRasterTest::penWidthsAcrossAHorizontalLine_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("lastRow");
    // Around the line at y = 20 the edge pen covers rows 18 to 21 and the line pen rows 19 and 20:
    // one row more above the centre than below.
    QTest::newRow("edge pen") << TrackOutlinePen.width << 18 << 21;
    QTest::newRow("line pen") << TrackLinePen.width << 19 << 20;
}

void TrackRasterTest::penWidthsAcrossAHorizontalLine()
{
    QFETCH(int, width);
    QFETCH(int, firstRow);
    QFETCH(int, lastRow);
    QImage image = blank(40, 40);
    std::atomic<int32_t> stop{0};
    DrawTrackPass(image, polyline({{{10, 20}, {30, 20}}}, 40, 40), TrackPen{width, Black}, stop);
    for (int y = 0; y < 40; ++y)
        QCOMPARE(image.pixel(20, y), y >= firstRow && y <= lastRow ? Black : White);
    // Round ends reach half the width beyond the end points.
    QCOMPARE(image.pixel(10 - width / 2, 20), Black);
    QCOMPARE(image.pixel(10 - width / 2 - 1, 20), White);
    QCOMPARE(image.pixel(30 + width / 2 - 1, 20), Black);
    QCOMPARE(image.pixel(30 + width / 2, 20), White);
}

void TrackRasterTest::segmentAcrossTheWholeViewIsDrawn()
{
    const int width = 300, height = 200;
    // (-10,100) and (310,100) lie beyond opposite edges, so the segment is kept and must cover
    // every column from 0 to 299.
    const QImage image = overlay(polyline({{{-10, 100}, {width + 10, 100}}}, width, height), width, height);
    for (int x = 0; x < width; ++x) {
        QCOMPARE(image.pixel(x, 99), Red);
        QCOMPARE(image.pixel(x, 100), Red);
        QCOMPARE(image.pixel(x, 98), Black);
    }
}

void TrackRasterTest::refusedPassDrawsNothing_data()
{
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("budgeted");
    QTest::addColumn<int>("drawnUpTo");
    // A raised stop refuses the pass outright; a spent budget refuses it only when the pass is
    // given the budget flag, and with nullptr the flag is ignored.
    QTest::newRow("stop asked") << 1 << true << false << 0;
    QTest::newRow("budget spent") << 0 << false << true << 0;
    QTest::newRow("budget spent, pass not budgeted") << 0 << false << false << 4;
    QTest::newRow("budget left") << 0 << true << true << 4;
}

void TrackRasterTest::refusedPassDrawsNothing()
{
    QFETCH(int, stop);
    QFETCH(bool, allowed);
    QFETCH(bool, budgeted);
    QFETCH(int, drawnUpTo);
    const auto vertices = polyline({{{10, 10}, {30, 30}}, {{10, 30}, {30, 10}}}, 40, 40);
    // Two two-point tracks fully inside the view give the four vertices M L M L, so a full pass
    // reports 4.
    QCOMPARE(vertices.size(), std::size_t(4));
    QImage image = blank(40, 40);
    std::atomic<int32_t> stopFlag{stop};
    std::atomic<bool> allowedFlag{allowed};
    QCOMPARE(DrawTrackPass(image, vertices, TrackOutlinePen, stopFlag, budgeted ? &allowedFlag : nullptr),
             std::size_t(drawnUpTo));
    // The picture stays blank exactly when the reported count is 0.
    QCOMPARE(image == blank(40, 40), drawnUpTo == 0);
}

void TrackRasterTest::interruptedPassLeavesThePrefixItReports()
{
    // A long zigzag, its budget withdrawn from another thread while it draws.
    std::vector<QPointF> zigzag;
    // The coordinates stay within 10..389 and 10..289, so every vertex lies inside the 400 by 300
    // view and none is collapsed.
    for (int k = 0; k < 200000; ++k)
        zigzag.emplace_back(10 + (k * 37) % 380, 10 + (k * 53) % 280);
    const auto vertices = polyline({zigzag}, 400, 300);
    QImage image = blank(400, 300);
    std::atomic<int32_t> stop{0};
    std::atomic<bool> allowed{true};
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        allowed.store(false);
    });
    const std::size_t end = DrawTrackPass(image, vertices, TrackOutlinePen, stop, &allowed);
    // Joined before the comparison and before allowed goes out of scope; the pass may also finish
    // within the 5 ms and report every vertex.
    timer.join();
    QVERIFY(end <= vertices.size());
    QImage prefix = blank(400, 300);
    // Redrawing just the reported prefix without a budget must give the same picture, so an
    // interrupted pass leaves exactly that prefix drawn.
    DrawTrackPass(prefix, std::span(vertices).first(end), TrackOutlinePen, stop);
    QVERIFY(image == prefix);
}

void TrackRasterTest::pictureMatchesQPainter_data()
{
    QTest::addColumn<Tracks>("tracks");
    QTest::newRow("dot") << Tracks{{{50, 50}, {50, 50}}};
    QTest::newRow("shallow and steep lines") << Tracks{{{10, 10}, {190, 40}}, {{20, 190}, {45, 15}}};
    QTest::newRow("diagonal") << Tracks{{{10, 10}, {150, 150}}};
    QTest::newRow("sharp turns") << Tracks{{{20, 100}, {180, 110}, {30, 120}, {170, 20}, {100, 190}}};
    std::vector<QPointF> circle, staircase;
    // 73 points five degrees apart close the circle at its start, with segments of about 6 px at
    // radius 70.
    for (int k = 0; k <= 72; ++k)
        circle.emplace_back(100 + 70 * std::cos(k * M_PI / 36), 100 + 70 * std::sin(k * M_PI / 36));
    // x gains one extra pixel on every odd step, so the staircase alternates between one-pixel
    // offsets.
    for (int k = 0; k < 60; ++k)
        staircase.emplace_back(10 + 3 * k + (k % 2), 10 + 3 * k);
    QTest::newRow("circle of short segments") << Tracks{circle};
    QTest::newRow("one-pixel steps") << Tracks{staircase};
    QTest::newRow("partly beyond the edges") << Tracks{{{-50, 20}, {120, -30}, {250, 150}, {60, 260}, {-1000, 100}}};
}

void TrackRasterTest::pictureMatchesQPainter()
{
    QFETCH(Tracks, tracks);
    const auto vertices = polyline(tracks, 200, 200);
    const QImage ours = overlay(vertices, 200, 200);
    const QImage painters = painterOverlay(vertices, 200, 200);
    // Checked in both directions, since unexplained only looks for pixels of its first picture,
    // and each differing pixel may match within one pixel.
    QCOMPARE(unexplained(ours, painters), 0);
    QCOMPARE(unexplained(painters, ours), 0);
}

QTEST_APPLESS_MAIN(TrackRasterTest)
#include "tst_track_raster.moc"
