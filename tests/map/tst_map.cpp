// The map area against the real engines: viewport and navigation, the vector
// map view, the render runs with their restarts, downloads and the close.

#include "app/map_opening.h"
#include "app/paint_box.h"
#include "dialogs/dialogs.h"
#include "map/engine_binding.h"
#include "map/map_viewport.h"
#include "map/moved_picture.h"
#include "map/potok_map.h"
#include "map/render_control.h"
#include "map/render_state.h"
#include "map/tile_fetch.h"
#include "map/vector_map_view.h"
#include "tests/support/map_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <sys/stat.h>

namespace {

// Records what the download panel showed, in order.
class RecordingWindow : public TKVPolygonForm {
public:
    QStringList downloadTexts;
    void ShowStatus(int panel, const QString &text) override
    {
        if (panel == 0)
            downloadTexts.append(text);
        TKVPolygonForm::ShowStatus(panel, text);
    }
};

bool renderIdle()
{
    return QTest::qWaitFor([] { return ActiveRender == nullptr; }, 20000);
}

// A map exactly 1 degree wide and half a degree high.
QString writeDegreeMap(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("[IMG ID]\r\nCodePage=1251\r\nName=Degree\r\nLevels=2\r\nLevel0=22\r\nLevel1=18\r\n[END-IMG ID]\r\n\r\n"
               "[POLYGON]\r\nType=0x4e\r\nEndLevel=1\r\n"
               "Data0=(55.0,37.0),(55.0,38.0),(55.5,38.0),(55.5,37.0),(55.0,37.0)\r\n[END]\r\n");
    return path;
}

// A valid map of about `megabytes` MB: a grid of short roads.
QString writeLargeMap(const QString &path, int megabytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("[IMG ID]\nName=Large\nLevels=1\nLevel0=22\n[END-IMG ID]\n");
    QByteArray block;
    for (int i = 0; file.size() < qint64{megabytes} << 20; ++i) {
        block.clear();
        for (int k = 0; k < 1000; ++k) {
            const double lat = 55.0 + (i % 100) * 0.001, lon = 37.0 + k * 0.0001;
            block += "[POLYLINE]\nType=0x06\nData0=(" + QByteArray::number(lat, 'f', 5) + "," +
                QByteArray::number(lon, 'f', 5) + "),(" + QByteArray::number(lat + 0.0005, 'f', 5) + "," +
                QByteArray::number(lon, 'f', 5) + ")\n[END]\n";
        }
        file.write(block);
    }
    return path;
}

// Answers every box, keeping its text.
struct RecordedBoxes {
    QStringList texts;
    Dialogs::Responder previous;
    RecordedBoxes()
    {
        previous = Dialogs::setDialogResponder([this](const Dialogs::Request &request) {
            texts.append(request.text);
            return Dialogs::Reply{};
        });
    }
    ~RecordedBoxes() { Dialogs::setDialogResponder(previous); }
};

void sendWheel(QWidget *target, QPoint at, int delta)
{
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

class MapTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void worldSize_data();
    void worldSize();
    void roundHalfAway_data();
    void roundHalfAway();
    void movedPictureKeepsThePointUnderTheZoom();

    void firstTileEntryShowsWorldCorner();
    void tileZoomAndDrag();
    void wheelZoomsOnlyOverTheMapArea_data();
    void wheelZoomsOnlyOverTheMapArea();

    void degreeMapFitsByItsWidth();
    void vectorZoomLimitsAndCentring();
    void vectorDragRefusesAGap();
    void failedOpenKeepsTheMap_data();
    void failedOpenKeepsTheMap();
    void mapOpensInTheBackground();
    void anotherOpenOrCloseGivesUpTheReading_data();
    void anotherOpenOrCloseGivesUpTheReading();
    void levelMenuFollowsTheMap();

    void requestsInStartWindowGiveOneRestart();
    void requestAfterStartWindowStopsAtOnce();
    void downloadTexts_data();
    void downloadTexts();
    void downloadFailures_data();
    void downloadFailures();
    void downloadOutcomeTexts_data();
    void downloadOutcomeTexts();
    void oneStallDelaysNoOtherTile();
    void restartInStartWindowAsksEachTileOnce();
    void closeWaitsForTheRender_data();
    void closeWaitsForTheRender();
    void enlargedMapAreaShowsNoGarbage();

private:
    void enterTileMode(TKVPolygonForm *window, int source);
    MapFixture m_fixture;
    std::unique_ptr<TKVPolygonForm> m_window;
};

void MapTest::initTestCase()
{
    QVERIFY(m_fixture.start());
}

void MapTest::cleanupTestCase()
{
    m_fixture.stop();
}

void MapTest::init()
{
    m_fixture.writeTilnovaSettings();
}

void MapTest::cleanup()
{
    m_window.reset();
    MapViewport = TMapViewport();
}

void MapTest::enterTileMode(TKVPolygonForm *window, int source)
{
    window->tileSourceItem(source)->trigger();
}

void MapTest::worldSize_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("size");
    QTest::newRow("0") << 0 << false << -1;
    QTest::newRow("1") << 1 << true << 256;
    QTest::newRow("3") << 3 << true << 1024;
    QTest::newRow("20") << 20 << true << 134217728;
    QTest::newRow("21") << 21 << false << -1;
}

void MapTest::worldSize()
{
    QFETCH(int, zoom);
    QFETCH(bool, ok);
    QFETCH(int, size);
    int32_t width = -1;
    int32_t height = -1;
    QCOMPARE(WorldSize(zoom, width, height), ok);
    QCOMPARE(width, size);
    QCOMPARE(height, size);
}

void MapTest::roundHalfAway_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    QTest::newRow("10.5") << 10.5 << 11.0;
    QTest::newRow("-10.5") << -10.5 << -11.0;
    QTest::newRow("-0.4") << -0.4 << 0.0;
    QTest::newRow("0.49") << 0.49 << 0.0;
    QTest::newRow("3") << 3.0 << 3.0;
}

void MapTest::roundHalfAway()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(RoundHalfAway(value) + 0.0, rounded);
}

void MapTest::movedPictureKeepsThePointUnderTheZoom()
{
    TMapViewport from;
    from.Mode = MapMode::Tile;
    from.ViewWidth = 572;
    from.ViewHeight = 569;
    from.Zoom = 3;
    from.DeltaXMouseGe = 512;
    from.DeltaYMouseGe = 512;
    TMapViewport to = from;
    to.Zoom = 4;
    to.DeltaXMouseGe = 1024;
    to.DeltaYMouseGe = 1024;
    const auto shift = PictureShift(from, to);
    QVERIFY(shift);
    QCOMPARE(shift->scale, 2.0);
    QCOMPARE(shift->scale * 286 + shift->dx, 286.0); // the view centre stays put
    QCOMPARE(shift->scale * 284 + shift->dy, 284.0);

    to = from;
    to.DeltaXMouseGe += 10; // dragged left by 10
    QCOMPARE(PictureShift(from, to)->dx, -10.0);
    to.ActiveTileSource = 9;
    QVERIFY(!PictureShift(from, to)); // another source: no known relation
}

void MapTest::firstTileEntryShowsWorldCorner()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(MapEngines.Tilnova.Loaded);
    enterTileMode(m_window.get(), MapFixture::GoodSource);
    QCOMPARE(MapViewport.Mode, MapMode::Tile);
    QCOMPARE(MapViewport.ActiveTileSource, MapFixture::GoodSource);
    QVERIFY(m_window->ToolButton1->isChecked());
    QVERIFY(!m_window->ToolButton6->isEnabled());
    QCOMPARE(MapViewport.Zoom, 3);
    QCOMPARE(MapViewport.DeltaXMouseGe, 287);
    QCOMPARE(MapViewport.DeltaYMouseGe, 285);
}

void MapTest::tileZoomAndDrag()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    enterTileMode(m_window.get(), MapFixture::GoodSource);

    m_window->ToolButton4->click(); // in at the view centre: the centre doubles, then the fit
    QCOMPARE(MapViewport.Zoom, 4);
    QCOMPARE(MapViewport.DeltaXMouseGe, 574);
    QCOMPARE(MapViewport.DeltaYMouseGe, 570);

    MapViewport.Zoom = 20;
    MapViewport.DeltaXMouseGe = 1000000;
    MapViewport.DeltaYMouseGe = 2000000;
    m_window->ToolButton4->click(); // at the limit only the fit and the redraw
    QCOMPARE(MapViewport.Zoom, 20);
    QCOMPARE(MapViewport.DeltaXMouseGe, 1000000);
    QCOMPARE(MapViewport.DeltaYMouseGe, 2000000);

    MapViewport.Zoom = 2;
    m_window->ToolButton3->click();
    QCOMPARE(MapViewport.Zoom, 1);
    QCOMPARE(MapViewport.DeltaXMouseGe, 128); // the 256-pixel world is narrower than the view
    m_window->PaintBox1MouseDown(Qt::LeftButton, 100, 100);
    m_window->PaintBox1MouseMove(140, 100);
    m_window->PaintBox1MouseUp(Qt::LeftButton, 140, 100);
    QCOMPARE(MapViewport.DeltaXMouseGe, 128);
    QVERIFY(!MapViewport.Dragging);

    MapViewport.Zoom = 5; // 4096 pixels: a drag moves the map, but never past the edge
    MapViewport.DeltaXMouseGe = 300;
    FitView();
    m_window->PaintBox1MouseDown(Qt::LeftButton, 100, 100);
    m_window->PaintBox1MouseMove(90, 100); // the world moves left: the centre goes right
    QCOMPARE(MapViewport.DeltaXMouseGe, 310);
    m_window->PaintBox1MouseMove(200, 100); // would uncover the left edge
    QCOMPARE(MapViewport.DeltaXMouseGe, 310);
    m_window->PaintBox1MouseUp(Qt::LeftButton, 200, 100);
    QVERIFY(renderIdle());
}

void MapTest::wheelZoomsOnlyOverTheMapArea_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("zoom");
    QTest::newRow("right edge") << 572 << 100 << 4;
    QTest::newRow("bottom edge") << 100 << 569 << 4;
    QTest::newRow("left of it") << -1 << 100 << 3;
}

void MapTest::wheelZoomsOnlyOverTheMapArea()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, zoom);
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    enterTileMode(m_window.get(), MapFixture::GoodSource);
    // Sent to the window the way an unhandled turn arrives from the map area.
    const QPoint at = m_window->PaintBox1->mapTo(m_window.get(), QPoint(x, y));
    sendWheel(m_window.get(), at, 120);
    QCOMPARE(MapViewport.Zoom, zoom);
}

void MapTest::degreeMapFitsByItsWidth()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(OpenVectorMap(writeDegreeMap(m_fixture.path(QStringLiteral("degree.mp")))));
    QCOMPARE(MapViewport.Mode, MapMode::Vector);
    QCOMPARE(MapViewport.ScaleFactor, 1.0);
    QVERIFY(qAbs(MapViewport.PixelNaMetr - 0.0051384) < 0.0000001);
    QCOMPARE(MapViewport.IzmenjaemiiMp.load(), MapViewport.MaxLevel);
    QVERIFY(renderIdle());
}

void MapTest::vectorZoomLimitsAndCentring()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(OpenVectorMap(writeDegreeMap(m_fixture.path(QStringLiteral("degree.mp")))));

    m_window->ToolButton3->click(); // smaller than the view: centred on both axes
    double left, bottom, right, top;
    VectorMapScreenRect(left, bottom, right, top);
    QVERIFY(qAbs((left + right) / 2 - 286) <= 1);
    QVERIFY(qAbs((top + bottom) / 2 - 284) <= 1);

    MapViewport.PixelNaMetr = 0.00005;
    m_window->ToolButton3->click();
    QCOMPARE(MapViewport.PixelNaMetr, 0.00005);
    m_window->ToolButton4->click();
    QVERIFY(qAbs(MapViewport.PixelNaMetr - 0.000055) < 1e-12);
    QVERIFY(renderIdle());
}

void MapTest::vectorDragRefusesAGap()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
    for (int i = 0; i < 12; ++i)
        m_window->ToolButton4->click();
    const double x0 = MapViewport.DeltaxMouse;
    const double y0 = MapViewport.DeltayMouse;
    m_window->PaintBox1MouseDown(Qt::LeftButton, 300, 300);
    m_window->PaintBox1MouseMove(305, 297);
    QCOMPARE(MapViewport.DeltaxMouse, x0 + 5);
    QCOMPARE(MapViewport.DeltayMouse, y0 - 3);
    m_window->PaintBox1MouseMove(305 + 100000, 297); // would leave a gap at the left
    QCOMPARE(MapViewport.DeltaxMouse, x0 + 5);
    m_window->PaintBox1MouseUp(Qt::LeftButton, 0, 0);
    QVERIFY(renderIdle());
}

void MapTest::failedOpenKeepsTheMap_data()
{
    // Each named as the settings file or the dialog could name it; each
    // once left the map stuck (or froze the window for good).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << QStringLiteral("no-such-map.mp") << QStringLiteral("не найден");
    QTest::newRow("text file") << QStringLiteral("settings.ini") << QStringLiteral("нет карты");
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << QStringLiteral("не обычный файл");
    QTest::newRow("FIFO") << QStringLiteral("map.fifo") << QStringLiteral("не обычный файл");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("папка");
}

void MapTest::failedOpenKeepsTheMap()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QString path = name.startsWith(QLatin1Char('/')) ? name : m_fixture.path(name);
    if (name == QLatin1String("settings.ini")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\nzoom=3\n");
    } else if (name == QLatin1String("map.fifo")) {
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (name == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    }
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
    QVERIFY(renderIdle());
    const TMapViewport before = MapViewport;

    RecordedBoxes boxes;
    QSignalSpy finished(m_window->MapOpener, &MapOpening::finished);
    m_window->MapOpener->open(path);
    QVERIFY(finished.wait(10000) || finished.count() == 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(QDir::toNativeSeparators(path)), qPrintable(boxes.texts.first()));
    QVERIFY2(boxes.texts.first().contains(reason), qPrintable(boxes.texts.first()));

    // The map, its view and the mode are as they were, and go on working.
    QCOMPARE(MapViewport.Mode, MapMode::Vector);
    QCOMPARE(MapViewport.MapHandle, before.MapHandle);
    QCOMPARE(MapViewport.PixelNaMetr, before.PixelNaMetr);
    QCOMPARE(MapViewport.DeltaxMouse, before.DeltaxMouse);
    ZoomVectorAt(1, MapViewport.ViewWidth / 2, MapViewport.ViewHeight / 2);
    QVERIFY(MapViewport.PixelNaMetr > before.PixelNaMetr);
    QVERIFY(renderIdle());
    QVERIFY(HasVectorMap());
}

void MapTest::mapOpensInTheBackground()
{
    // Large enough to be read in many blocks: the window answers meanwhile
    // and the status bar counts the share read.
    const QString large = writeLargeMap(m_fixture.path(QStringLiteral("large.mp")), 48);
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QSignalSpy status(m_window->MapOpener, &MapOpening::statusChanged);
    QSignalSpy finished(m_window->MapOpener, &MapOpening::finished);
    m_window->MapOpener->open(large);
    QVERIFY(m_window->MapOpener->running()); // returned before the map was read
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
    QCOMPARE(finished.first().at(0).toBool(), true);
    QStringList texts;
    for (const QList<QVariant> &signal : status)
        texts.append(signal.at(0).toString());
    QVERIFY2(texts.filter(QStringLiteral(" %")).size() >= 1, qPrintable(texts.join(QLatin1Char('|'))));
    QCOMPARE(MapViewport.Mode, MapMode::Vector);
    QVERIFY(HasVectorMap());
    QVERIFY(renderIdle());
    QFile::remove(large);
}

void MapTest::anotherOpenOrCloseGivesUpTheReading_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("another map opened") << false;
    QTest::newRow("window closed") << true;
}

void MapTest::anotherOpenOrCloseGivesUpTheReading()
{
    QFETCH(bool, close);
    const QString large = writeLargeMap(m_fixture.path(QStringLiteral("large.mp")), 48);
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    RecordedBoxes boxes;
    QSignalSpy finished(m_window->MapOpener, &MapOpening::finished);
    m_window->MapOpener->open(large);
    if (close) {
        QVERIFY(!m_window->close()); // refused until the reading has given up
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 10000);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
    } else {
        const QString small = writeDegreeMap(m_fixture.path(QStringLiteral("degree.mp")));
        m_window->MapOpener->open(small);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 2, 10000);
        // The large map was given up, not shown over the small one.
        QCOMPARE(finished.at(0).at(1).toString(), large);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(1).at(1).toString(), small);
        QCOMPARE(finished.at(1).at(0).toBool(), true);
        QCOMPARE(MapViewport.MaxLon, 38.0);
        QVERIFY(renderIdle());
    }
    QVERIFY(boxes.texts.isEmpty()); // giving up is no error
    QFile::remove(large);
}

void MapTest::levelMenuFollowsTheMap()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    const QList<QAction *> levels = m_window->levelItems();
    MapViewport.IzmenjaemiiMp = 3;
    m_window->UpdateLevelMenu(2, 5);
    for (int level = 0; level < 10; ++level) {
        const bool offered = level >= 2 && level <= 5;
        QCOMPARE(levels.at(level)->isEnabled(), offered);
        QCOMPARE(levels.at(level)->isChecked(), level == 3);
    }

    // A restored level the map does not offer becomes its highest one.
    MapViewport.VectorViewRestored = true;
    MapViewport.PixelNaMetr = 0.02;
    MapViewport.IzmenjaemiiMp = 7;
    QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
    QVERIFY(!MapViewport.VectorViewRestored);
    QCOMPARE(MapViewport.PixelNaMetr, 0.02);
    QCOMPARE(MapViewport.IzmenjaemiiMp.load(), MapViewport.MaxLevel);
    QVERIFY(levels.at(MapViewport.MaxLevel)->isChecked());

    QVERIFY(renderIdle());
    const int runs = RenderRunCount;
    levels.at(1)->trigger();
    QCOMPARE(MapViewport.IzmenjaemiiMp.load(), 1);
    QCOMPARE(RenderRunCount, runs + 1);
    QVERIFY(renderIdle());
}

void MapTest::requestsInStartWindowGiveOneRestart()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
    QVERIFY(renderIdle());
    const int runs = RenderRunCount;
    RequestMapRedraw(false);
    RequestMapRedraw(true);
    RequestMapRedraw(false);
    RequestMapRedraw(true);
    QVERIFY(ActiveRender);
    QVERIFY(ActiveRender->RestartRequested);
    QVERIFY(ActiveRender->PendingKeepMap);
    QVERIFY(renderIdle());
    QCOMPARE(RenderRunCount, runs + 2);
}

void MapTest::requestAfterStartWindowStopsAtOnce()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    m_fixture.serveTile(3, 0, 0, qRgb(0, 128, 0));
    enterTileMode(m_window.get(), MapFixture::StalledSource); // its downloads never end
    QVERIFY(ActiveRender);
    QTRY_VERIFY(!StartWindowOpen);
    PotokMap *stuck = ActiveRender;
    const int runs = RenderRunCount;
    m_window->PaintBox1MouseDown(Qt::LeftButton, 100, 100);
    m_window->PaintBox1MouseMove(90, 100);
    m_window->PaintBox1MouseUp(Qt::LeftButton, 90, 100);
    QVERIFY(stuck->Terminated());
    // The new view was drawn from the cache at once, under the last whole
    // picture, which stays (tracks and all) until the render replaces it.
    QCOMPARE(MapLayerView.DeltaXMouseGe, MapViewport.DeltaXMouseGe);
    QVERIFY(ScreenView.DeltaXMouseGe != MapViewport.DeltaXMouseGe);
    QTRY_COMPARE(RenderRunCount, runs + 1); // it ended, and the restart began
    m_window.reset(); // the restarted render is stalled too: teardown must still end it
}

void MapTest::downloadTexts_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QStringList>("texts");
    const QString loading = QStringLiteral("Загрузка блока");
    const QString done = QStringLiteral("Загрузка выполнена");
    QTest::newRow("four missing tiles")
        << int(MapFixture::GoodSource)
        << QStringList{loading, loading + " - 25%", loading + " - 50%", loading + " - 75%", loading + " - 100%", done};
    QTest::newRow("access denied") << int(MapFixture::ForbiddenSource)
                                   << QStringList{loading,
                                                  loading + " - 25%",
                                                  loading + " - 50%",
                                                  loading + " - 75%",
                                                  loading + " - 100%",
                                                  "Не загружено блоков: 4 из 4 — доступ запрещён (4)"};
}

void MapTest::downloadTexts()
{
    QFETCH(int, source);
    QFETCH(QStringList, texts);
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y)
            m_fixture.serveTile(2, x, y, qRgb(40 * x, 80 * y, 200));
    }
    auto window = m_fixture.showWindowOf<RecordingWindow>();
    QVERIFY(window);
    MapViewport.Zoom = 2; // four tiles, all in view
    MapViewport.TileViewRestored = true;
    enterTileMode(window.get(), source);
    QVERIFY(renderIdle());
    QCOMPARE(window->downloadTexts, texts);
    if (source == MapFixture::GoodSource) {
        const QImage shown = window->PaintBox1->grab().toImage();
        // The world (512 pixels) is centred: its top-left tile starts at (30, 28).
        QCOMPARE(shown.pixel(40, 40), qRgb(0, 0, 200));
        QCOMPARE(shown.pixel(40 + 256, 40 + 256), qRgb(40, 80, 200));
    }
    m_window = std::move(window);
}

void MapTest::downloadFailures_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("fault"); // of tile (1, 0); "" none
    QTest::addColumn<QString>("outcome");

    const int good = MapFixture::GoodSource;
    QTest::newRow("all arrive") << good << ""
                                << "Загрузка выполнена";
    QTest::newRow("one denied") << good << "403"
                                << "Не загружено блоков: 1 из 4 — доступ запрещён (1)";
    QTest::newRow("one not found") << good << "404"
                                   << "Не загружено блоков: 1 из 4 — нет на сервере (1)";
    QTest::newRow("one server error") << good << "500"
                                      << "Не загружено блоков: 1 из 4 — ошибка сервера блоков (1)";
    QTest::newRow("connection refused") << int(MapFixture::RefusedSource) << ""
                                        << "Не загружено блоков: 4 из 4 — нет связи с сервером блоков (4)";
}

// Each failure is that tile's own: the other tiles arrive and are shown, the
// status says how many are missing and why, and the progress never goes back.
// The next render of the same view asks the server nothing new and says the
// same.
void MapTest::downloadFailures()
{
    QFETCH(int, source);
    QFETCH(QString, fault);
    QFETCH(QString, outcome);

    const QRgb colours[2][2] = {{qRgb(0, 0, 200), qRgb(0, 80, 200)}, {qRgb(40, 0, 200), qRgb(40, 80, 200)}};
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            m_fixture.serveTile(2, x, y, colours[x][y]);
            m_fixture.serveFault(2, x, y, x == 1 && y == 0 ? fault : QString());
        }
    }
    auto window = m_fixture.showWindowOf<RecordingWindow>();
    QVERIFY(window);
    MapViewport.Zoom = 2; // four tiles, all in view
    MapViewport.TileViewRestored = true;
    enterTileMode(window.get(), source);
    QVERIFY(renderIdle());

    auto checkTexts = [&] {
        QVERIFY(!window->downloadTexts.isEmpty());
        QCOMPARE(window->downloadTexts.constLast(), outcome);
        QCOMPARE(window->StatusPanel0->text(), outcome); // kept after the render
        int last = -1;
        for (const QString &text : std::as_const(window->downloadTexts)) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" - (\\d+)%$")).match(text);
            if (!m.hasMatch())
                continue;
            QVERIFY2(m.captured(1).toInt() >= last, qPrintable(window->downloadTexts.join(u'|')));
            last = m.captured(1).toInt();
        }
        QCOMPARE(last, 100);
    };
    checkTexts();
    const QImage shown = window->PaintBox1->grab().toImage();
    // The world (512 pixels) is centred: its top-left tile starts at (30, 28).
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            const bool arrives = source == MapFixture::GoodSource && !(x == 1 && y == 0 && !fault.isEmpty());
            const QRgb pixel = shown.pixel(40 + 256 * x, 40 + 256 * y);
            QVERIFY2((pixel == colours[x][y]) == arrives, qPrintable(QStringLiteral("tile %1,%2").arg(x).arg(y)));
        }
    }

    // Another render of the view: the failed tile answers from memory.
    window->downloadTexts.clear();
    RequestMapRedraw(false);
    QVERIFY(renderIdle());
    if (outcome == QStringLiteral("Загрузка выполнена"))
        QVERIFY(window->downloadTexts.isEmpty()); // nothing was missing
    else
        checkTexts();
    m_window = std::move(window);
}

void MapTest::downloadOutcomeTexts_data()
{
    QTest::addColumn<int>("missing");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QString>("text");

    QTest::newRow("all arrived") << 3 << QList<int>{200, 200, TILNOVA_ERROR_CACHE} << "Загрузка выполнена";
    QTest::newRow("several reasons")
        << 6 << QList<int>{403, 404, 404, TILNOVA_ERROR_NETWORK, TILNOVA_ERROR_RESTING, 200}
        << "Не загружено блоков: 5 из 16 — доступ запрещён (1), нет на сервере (2), нет связи с сервером блоков (2)";
    QTest::newRow("bad body and server error")
        << 2 << QList<int>{TILNOVA_ERROR_BAD_IMAGE, 503} << "Не загружено блоков: 2 из 16 — ошибка сервера блоков (2)";
    QTest::newRow("stopped before the rest")
        << 4 << QList<int>{200, TILNOVA_ERROR_STOPPED} << "Не загружено блоков: 3 из 16 — загрузка прервана (3)";
}

void MapTest::downloadOutcomeTexts()
{
    QFETCH(int, missing);
    QFETCH(QList<int>, results);
    QFETCH(QString, text);

    TileDownloadTally tally(missing, 16);
    int percent = 0;
    for (const int status : std::as_const(results)) {
        tally.add(status);
        QVERIFY(tally.percent() > percent);
        percent = tally.percent();
    }
    QCOMPARE(tally.finalText(), text);
}

// One tile that never answers holds back none of the others: they arrive and
// are shown while it still waits, and a close still ends the render at once.
void MapTest::oneStallDelaysNoOtherTile()
{
    const QRgb colour = qRgb(10, 160, 10);
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            m_fixture.serveTile(2, x, y, colour);
            m_fixture.serveFault(2, x, y, x == 0 && y == 0 ? QStringLiteral("stall") : QString());
        }
    }
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    MapViewport.Zoom = 2;
    MapViewport.TileViewRestored = true;
    enterTileMode(m_window.get(), MapFixture::GoodSource);
    auto othersShown = [this] {
        const QImage shown = m_window->PaintBox1->grab().toImage();
        return shown.pixel(40 + 256, 40) == colour && shown.pixel(40, 40 + 256) == colour &&
            shown.pixel(40 + 256, 40 + 256) == colour;
    };
    QTRY_VERIFY_WITH_TIMEOUT(othersShown(), 10000);
    QVERIFY(m_window->PaintBox1->grab().toImage().pixel(40, 40) != colour);
    QVERIFY2(ActiveRender != nullptr, "the stalled tile is still being fetched");
    QVERIFY(!m_window->close());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 10000);
    QVERIFY(ActiveRender == nullptr);
}

// A redraw asked for within a render's first 100 ms restarts it; the render
// has not begun a download the restart would cut off, so no tile is asked for
// twice.
void MapTest::restartInStartWindowAsksEachTileOnce()
{
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            m_fixture.serveTile(2, x, y, qRgb(0, 90, 0));
            m_fixture.serveFault(2, x, y, QString());
        }
    }
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    const long before = m_fixture.tileRequests();
    QVERIFY(before >= 0);
    MapViewport.Zoom = 2;
    MapViewport.TileViewRestored = true;
    const int runs = RenderRunCount;
    enterTileMode(m_window.get(), MapFixture::GoodSource);
    QVERIFY(StartWindowOpen);
    RequestMapRedraw(false); // as a size change right after the start does
    QVERIFY(renderIdle());
    QCOMPARE(RenderRunCount, runs + 2);
    QCOMPARE(m_fixture.tileRequests() - before, 4);
    QCOMPARE(m_window->PaintBox1->grab().toImage().pixel(40, 40), qRgb(0, 90, 0));
}

void MapTest::closeWaitsForTheRender_data()
{
    QTest::addColumn<bool>("tiles");
    QTest::newRow("vector render") << false;
    QTest::newRow("stalled downloads") << true;
}

void MapTest::closeWaitsForTheRender()
{
    QFETCH(bool, tiles);
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    if (tiles)
        enterTileMode(m_window.get(), MapFixture::StalledSource);
    else
        QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
    QVERIFY(ActiveRender);
    QVERIFY(!m_window->close()); // refused while the render runs
    QVERIFY(ClosingRequested);
    QVERIFY(m_window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 10000); // closed by itself once it ended
    QVERIFY(ActiveRender == nullptr);
    QVERIFY(!MapEngines.Kartovex.Loaded);
    QVERIFY(!MapEngines.Tilnova.Loaded);
    QVERIFY(MapLayerBitmap.isNull());
    const int runs = RenderRunCount;
    RequestMapRedraw(false); // nothing is drawn any more
    QCOMPARE(RenderRunCount, runs);
}

void MapTest::enlargedMapAreaShowsNoGarbage()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
    QVERIFY(renderIdle());
    m_window->resize(m_window->width() + 200, m_window->height() + 100);
    QTRY_COMPARE(m_window->PaintBox1->width(), 572 + 200);
    const QImage shown = m_window->PaintBox1->grab().toImage();
    // The new strip is background until the render for the new size is done.
    for (int y = 0; y < shown.height(); y += 7)
        QCOMPARE(shown.pixel(shown.width() - 3, y), MapBackgroundColour);
    QVERIFY(renderIdle());
    QCOMPARE(MapLayerBitmap.size(), m_window->PaintBox1->size());
    QCOMPARE(MapViewport.ViewWidth, 572 + 200);
}

QTEST_MAIN(MapTest)
#include "tst_map.moc"
