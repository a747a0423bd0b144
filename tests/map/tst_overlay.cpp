// Tracks and markers over the map in the window, and their commands.

#include "app/paint_box.h"
#include "dialogs/dialogs.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/render_state.h"
#include "map/vector_map_view.h"
#include "render/marker_overlay.h"
#include "tests/support/map_fixture.h"
#include "tracks/track_data.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <vector>

namespace {

// Lets the event loop run until no render is active, giving up after 20 seconds; the false on
// timeout is what the callers' QVERIFY checks.
bool renderIdle()
{
    return QTest::qWaitFor([] { return ActiveRender == nullptr; }, 20000);
}

// A track through the middle of the demo city, as the server delivers it:
// five doubles a point, longitude and latitude second and third.
std::shared_ptr<const TTrackArray> cityTrack()
{
    // The block owns the doubles and is stored in Owner, so Coords stays valid after this function
    // returns; Count is the number of doubles, 505 for 101 points, not the number of points.
    auto block = std::make_shared<std::vector<double>>();
    for (int i = 0; i <= 100; ++i) {
        // Longitude runs from 36.56 to 36.71 in steps of 0.0015, so the stop at 36.65 used below
        // is point 60 of the track.
        const double lon = 36.56 + 0.15 * i / 100;
        block->insert(block->end(), {1283126400.0 + i, lon, 55.105, 40.0, 90.0});
    }
    auto track = std::make_shared<TTrackArray>();
    track->Coords = block->data();
    track->Count = int32_t(block->size());
    track->ItemIndex = 1;
    track->Owner = block;
    return track;
}

// A straight track along a parallel, long enough to show at any zoom.
std::shared_ptr<const TTrackArray> lineTrack(double lon0, double lon1, double lat)
{
    // Same layout as cityTrack; for lineTrack(20, 50, 55.1) each point is 0.3 degrees east of the
    // previous one.
    auto block = std::make_shared<std::vector<double>>();
    for (int i = 0; i <= 100; ++i)
        block->insert(block->end(), {1283126400.0 + i, lon0 + (lon1 - lon0) * i / 100, lat, 40.0, 90.0});
    auto track = std::make_shared<TTrackArray>();
    track->Coords = block->data();
    track->Count = int32_t(block->size());
    track->ItemIndex = 1;
    track->Owner = block;
    return track;
}

// Reads each scanline as QRgb, so the image must be in a 32-bit format, and compares exactly,
// alpha included, so only opaque pixels of the exact colour count.
int countPixels(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += line[x] == colour;
    }
    return count;
}

} // namespace

class OverlayTest : public QObject {
    Q_OBJECT

private slots:
    // The fixture is started once for all test functions and stopped after the last one.
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void cleanupTestCase() { m_fixture.stop(); }
    void cleanup();

    void markerPlacement_data();
    void markerPlacement();
    void tracksAndMarkersFollowTheChoice_data();
    void tracksAndMarkersFollowTheChoice();
    void markerItemRedrawsKeepingTheMap();
    void viewTypeInTileModeStartsNoRender();
    void dragMovesTheWholePicture_data();
    void dragMovesTheWholePicture();
    void refusedDragDrawsNothing();

private:
    MapFixture m_fixture;
    // Each test function creates its own window, and cleanup destroys it.
    std::unique_ptr<TKVPolygonForm> m_window;
};

void OverlayTest::cleanup()
{
    // The window goes first, then the global tracks, event lists and viewport are reset, because
    // these globals outlive each test and would leak into the next one.
    m_window.reset();
    TrackList.clear();
    ClearEventLists();
    MapViewport = TMapViewport();
}

void OverlayTest::markerPlacement_data()
{
    QTest::addColumn<QPoint>("event");
    QTest::addColumn<QRect>("covered"); // empty: no glyph
    // The glyph's top-left goes 8 pixels up and left of the point: at (0,0) it would span -8..15
    // and is clipped to 16×16, while at (100,80) only 92..99 by 72..79 remain, which is 8×8.
    QTest::newRow("top-left corner") << QPoint(0, 0) << QRect(0, 0, 16, 16);
    // A point outside the view draws nothing, even though its glyph would reach into the bitmap.
    QTest::newRow("just left of the view") << QPoint(-1, 0) << QRect();
    QTest::newRow("bottom-right corner") << QPoint(100, 80) << QRect(92, 72, 8, 8);
    QTest::newRow("inside") << QPoint(50, 40) << QRect(42, 32, 24, 24);
}

void OverlayTest::markerPlacement()
{
    QFETCH(QPoint, event);
    QFETCH(QRect, covered);
    QImage bitmap(100, 80, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::white);
    QImage glyph(24, 24, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::blue);
    // The flag stays zero for the whole draw.
    const std::atomic<int32_t> noStop{0};
    // Pixels are the event's own coordinates here.
    const GeoToPixel identity = [](double lon, double lat, double &x, double &y) {
        x = lon;
        y = lat;
        return true;
    };
    {
        // The painter is scoped so that it finishes before the bitmap's pixels are counted.
        QPainter painter(&bitmap);
        DrawMarkerList(painter, {TPointDouble{double(event.x()), double(event.y())}}, noStop, glyph, 100, 80, identity);
    }
    // The blue count must equal the area of the expected rectangle, so no glyph pixel falls
    // outside it and an empty rectangle means zero blue pixels.
    QCOMPARE(countPixels(bitmap, qRgb(0, 0, 255)), covered.width() * covered.height());
    if (!covered.isEmpty()) {
        QCOMPARE(bitmap.pixel(covered.topLeft()), qRgb(0, 0, 255));
        QCOMPARE(bitmap.pixel(covered.bottomRight()), qRgb(0, 0, 255));
    }
}

void OverlayTest::tracksAndMarkersFollowTheChoice_data()
{
    QTest::addColumn<bool>("tracks");
    QTest::addColumn<bool>("markersOn");
    QTest::addColumn<bool>("redLine");
    QTest::addColumn<bool>("stops");
    // A stop glyph is expected only when tracks are loaded and markers are on; the no-tracks row
    // expects none even though the stop is still in the event list.
    QTest::newRow("tracks and markers") << true << true << true << true;
    QTest::newRow("markers switched off") << true << false << true << false;
    QTest::newRow("no tracks") << false << true << false << false;
}

void OverlayTest::tracksAndMarkersFollowTheChoice()
{
    QFETCH(bool, tracks);
    QFETCH(bool, markersOn);
    QFETCH(bool, redLine);
    QFETCH(bool, stops);
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
    QVERIFY(renderIdle());
    if (tracks)
        TrackList.append(cityTrack());
    EventLists[0].append({36.65, 55.105}); // a stop on the track
    m_window->findChild<QAction *>(QStringLiteral("N15"))->setChecked(true);
    // Each click toggles the checkable button, so after two clicks it is back at markersOn, with a
    // redraw having been requested twice.
    m_window->ToolButton2->setChecked(markersOn);
    m_window->ToolButton2->click(); // toggles and redraws keeping the map
    m_window->ToolButton2->click();
    QVERIFY(renderIdle());

    const QImage shown = ScreenBitmap;
    // The threshold of 100 keeps a few stray red pixels from counting as a drawn track.
    QCOMPARE(countPixels(shown, qRgb(255, 0, 0)) > 100, redLine);
    double x = 0, y = 0;
    QVERIFY(GeoToScreen(36.65, 55.105, x, y));
    // The stop's glyph (a P on blue) covers the pixels right and below the stop.
    const QColor atStop = shown.pixelColor(int(x) + 3, int(y) - 5);
    // Strong blue with little red sets the glyph apart from the white background and the red
    // track.
    const bool glyphThere = atStop.blue() > 150 && atStop.red() < 100;
    QCOMPARE(glyphThere, stops);
}

void OverlayTest::markerItemRedrawsKeepingTheMap()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QAction *stopsItem = m_window->findChild<QAction *>(QStringLiteral("N15"));
    // The item's data must change from 17 to 1, and exactly one render must start per trigger.
    QCOMPARE(stopsItem->data().toInt(), 17);
    const int runs = RenderRunCount;
    stopsItem->trigger();
    QCOMPARE(stopsItem->data().toInt(), 1);
    QCOMPARE(RenderRunCount, runs + 1);
    // Polls until the menu has been shown again.
    QTRY_VERIFY(m_window->PopupMenu5->isVisible()); // reopened for the next choice
    m_window->PopupMenu5->close();
    QVERIFY(renderIdle());
}

void OverlayTest::viewTypeInTileModeStartsNoRender()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    m_window->tileSourceItem(MapFixture::GoodSource)->trigger();
    QVERIFY(renderIdle());
    const int runs = RenderRunCount;
    m_window->N10->trigger();
    // In tile mode the view-type item leaves Type3D at zero.
    QCOMPARE(MapViewport.Type3D, uint8_t(0)); // the 3D button is up
    QVERIFY(m_window->N10->isChecked());
    m_window->ToolButton6->setEnabled(true); // disabled in tile mode; pressed anyway
    m_window->ToolButton6->click();
    // The button still sets Type3D to 2, but RenderRunCount must not change, so tile mode starts
    // no vector render for it.
    QCOMPARE(MapViewport.Type3D, uint8_t(2));
    QCOMPARE(RenderRunCount, runs);

    // Back to the vector map: there is none yet, so the file dialog, cancelled.
    const auto previous = Dialogs::setDialogResponder([](const Dialogs::Request &) {
        return Dialogs::Reply{Dialogs::Cancel, QString()};
    });
    m_window->ToolButton1->click();
    Dialogs::setDialogResponder(previous);
    QVERIFY(!m_window->ToolButton1->isChecked());
    QCOMPARE(MapViewport.ActiveTileSource, 0);
    QVERIFY(renderIdle());
}

void OverlayTest::dragMovesTheWholePicture_data()
{
    QTest::addColumn<bool>("tiles");
    QTest::newRow("vector map") << false;
    QTest::newRow("tiles") << true;
}

void OverlayTest::dragMovesTheWholePicture()
{
    QFETCH(bool, tiles);
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    if (tiles) {
        // Tile colours differ by x and y but never reach pure white or pure red, so a white column
        // means no tile was painted there and red can only come from the track.
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y)
                m_fixture.serveTile(4, x, y, qRgb(40 + 20 * x, 60 + 20 * y, 180));
        MapViewport.Zoom = 4;
        MapViewport.TileViewRestored = true;
        MapViewport.DeltaXMouseGe = 1232;
        MapViewport.DeltaYMouseGe = 651;
        m_window->tileSourceItem(MapFixture::GoodSource)->trigger();
        // A track spanning 20 to 50 degrees of longitude stays in view while dragging.
        TrackList.append(lineTrack(20, 50, 55.1));
    } else {
        QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
        for (int i = 0; i < 3; ++i)
            ZoomAt(1, MapViewport.ViewWidth / 2, MapViewport.ViewHeight / 2);
        TrackList.append(cityTrack());
    }
    QVERIFY(renderIdle());
    // A forced redraw makes the starting frame a finished render, which must already show the red
    // track.
    RequestMapRedraw(false);
    QVERIFY(renderIdle());
    TPaintBox *area = m_window->PaintBox1;
    QVERIFY(countPixels(area->grab().toImage(), qRgb(255, 0, 0)) > 0);

    // Every frame of the drag, painted at once after a step and again once
    // its render is done, shows the tracks and no background strip.
    auto whiteColumn = [](const QImage &frame, int x) {
        // True only when every pixel of the column is pure white.
        for (int y = 0; y < frame.height(); ++y)
            if (frame.pixel(x, y) != qRgb(255, 255, 255))
                return false;
        return true;
    };
    int withoutTracks = 0, withStrips = 0;
    int x = area->width() / 2, y = area->height() / 2;
    m_window->PaintBox1MouseDown(Qt::LeftButton, x, y);
    // Six steps of (+9, +3) and then six of (-9, -3) bring the mouse back to where it started,
    // after being 54 pixels right and 18 down at its furthest.
    for (int step = 0; step < 12; ++step) {
        x += step < 6 ? 9 : -9;
        y += step < 6 ? 3 : -3;
        m_window->PaintBox1MouseMove(x, y);
        // Each step is checked twice: right after the move, before its render ends, and again once
        // it has ended.
        for (bool settled : {false, true}) {
            if (settled)
                QVERIFY(renderIdle());
            const QImage frame = area->grab().toImage();
            withoutTracks += countPixels(frame, qRgb(255, 0, 0)) == 0;
            if (tiles)
                withStrips += whiteColumn(frame, 0) || whiteColumn(frame, frame.width() - 1);
        }
    }
    m_window->PaintBox1MouseUp(Qt::LeftButton, x, y);
    QVERIFY(renderIdle());
    QCOMPARE(withoutTracks, 0);
    QCOMPARE(withStrips, 0);

    // Once the hand lets go, the picture is a full render's.
    const QImage after = ScreenBitmap.copy();
    RequestMapRedraw(false);
    QVERIFY(renderIdle());
    QCOMPARE(ScreenBitmap, after);
}

void OverlayTest::refusedDragDrawsNothing()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp")))); // the whole map in view
    TrackList.append(cityTrack());
    QVERIFY(renderIdle());
    const int runs = RenderRunCount;
    // A 50-pixel diagonal drag in five steps; the test requires that no render runs during it and
    // that none is active afterwards.
    m_window->PaintBox1MouseDown(Qt::LeftButton, 200, 200);
    for (int step = 1; step <= 5; ++step)
        m_window->PaintBox1MouseMove(200 + 10 * step, 200 + 10 * step);
    m_window->PaintBox1MouseUp(Qt::LeftButton, 250, 250);
    QCOMPARE(RenderRunCount, runs);
    QVERIFY(!ActiveRender);
}

// QTEST_MAIN supplies main(), and the moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(OverlayTest)
#include "tst_overlay.moc"
