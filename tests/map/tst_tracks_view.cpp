// Asking the map about the built tracks: fitting the view to them, telling
// the vehicles apart by colour, and what lies under the pointer.

#include "app/events_dock.h"
#include "app/events_model.h"
#include "app/hover_tips.h"
#include "app/track_commands.h"
#include "app/track_export.h"
#include "dialogs/dialogs.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/render_state.h"
#include "map/track_fit.h"
#include "map/vector_map_view.h"
#include "render/hit_grid.h"
#include "render/track_palette.h"
#include "server/cars_list.h"
#include "tests/support/map_fixture.h"
#include "tracks/track_data.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <vector>

namespace {

// Polls until the global ActiveRender becomes null, for up to 20 s, and returns false on timeout
// so the caller's QVERIFY fails instead of hanging. Conversions and ScreenBitmap are read only
// after this returns.
bool renderIdle()
{
    return QTest::qWaitFor([] { return ActiveRender == nullptr; }, 20000);
}

using Points = QList<QPointF>; // longitude, latitude

// A track as the server delivers it: five doubles a point (time, longitude,
// latitude, speed, course), one second apart.
std::shared_ptr<const TTrackArray> makeTrack(const Points &points, int itemIndex = 1, double speed = 40.0)
{
    // The vector is owned through a shared_ptr and stored in Owner, so the raw Coords pointer
    // stays valid for as long as the track record lives.
    auto block = std::make_shared<std::vector<double>>();
    // Each point's time is one second after the one before, counting up from this fixed start.
    double time = 1283126400.0;
    for (const QPointF &p : points)
        block->insert(block->end(), {time++, p.x(), p.y(), speed, 90.0});
    auto track = std::make_shared<TTrackArray>();
    track->Coords = block->data();
    // Count holds the number of doubles, not points. Three points give 15, which is why
    // projectedBox walks the array in steps of 5.
    track->Count = int32_t(block->size());
    // ItemIndex ties the track to a row of the cars list. The default of 1 is the first vehicle
    // row after the heading that fillFleet adds.
    track->ItemIndex = itemIndex;
    track->Owner = block;
    return track;
}

// Makes count evenly spaced points from `from` to `to`, both ends included. For example, count 3
// from (0,0) to (2,2) gives (0,0), (1,1), (2,2).
Points line(QPointF from, QPointF to, int count)
{
    Points points;
    for (int i = 0; i < count; ++i)
        points.append(from + (to - from) * (count > 1 ? double(i) / (count - 1) : 0.0));
    return points;
}

// A group heading, then three vehicles; returns the vehicles' item indices.
QList<int> fillFleet(QListWidget *list)
{
    // The list is cleared so the rows are predictable: the heading at row 0 and the vehicles at
    // rows 1 to 3.
    list->clear();
    auto *heading = new QListWidgetItem(QStringLiteral("Автобаза"), list);
    // The Header role marks this row as a group heading, not a vehicle.
    heading->setData(CarsListRole::Header, true);
    for (const char *label : {"ГАЗель - А123ВС", "ПАЗ - В456ОР", "КамАЗ - Е789КХ"})
        new QListWidgetItem(QString::fromUtf8(label), list);
    // These indices are the list rows of the three vehicles, because the heading takes row 0.
    return {1, 2, 3};
}

// The pixel box of every point of the tracks in the current view.
QRectF projectedBox(const TTrackList &tracks)
{
    // The extremes start inverted so the first point sets all four. With no points the rectangle
    // stays inverted, with left greater than right.
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    // In vector mode the engine parameters are applied before converting, as pixelOf does below.
    if (MapViewport.Mode == MapMode::Vector)
        ApplyEngineParameters();
    for (const auto &track : tracks) {
        // The index starts at 1, the longitude of point 0, and steps 5 per point. The test i + 1 <
        // Count keeps the latitude at i + 1 in range: for 200 points Count is 1000 and the last i
        // is 996.
        for (int i = 1; i + 1 < track->Count; i += 5) {
            double x = 0, y = 0;
            GeoToScreen(track->Coords[i], track->Coords[i + 1], x, y);
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace

// One MapFixture serves the whole run. Each test builds its own window, and cleanup resets the
// global map and track state that outlives a test function.
class TracksViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void cleanupTestCase() { m_fixture.stop(); }
    // Writes the tile settings before every test so each one starts from the same configuration.
    void init() { m_fixture.writeTilnovaSettings(); }
    void cleanup();

    void fitShowsTheTracks_data();
    void fitShowsTheTracks();
    void tileEntryShowsBuiltTracks();
    void paletteColoursAreDistinct();
    void coloursPerVehicle();
    void answersInEveryView_data();
    void answersInEveryView();
    void eventsTableSortsAndFilters();
    void eventsTableSavesCsvAndShowsEvents();
    void exportNamesTracksByVehicle();

private:
    void enterMode(bool tiles);

    MapFixture m_fixture;
    std::unique_ptr<TKVPolygonForm> m_window;
};

void TracksViewTest::cleanup()
{
    // The window is dropped first, and then the globals it drew from are reset. TrackList, the
    // event lists and MapViewport persist between test functions otherwise.
    m_window.reset();
    TrackList.clear();
    ClearEventLists();
    MapViewport = TMapViewport();
}

// Tile mode is entered through the GoodSource menu item; vector mode by opening the fixture's
// MapFile.mp. Either way the mode switch is checked, and the test waits for the first draw.
void TracksViewTest::enterMode(bool tiles)
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    if (tiles) {
        m_window->tileSourceItem(MapFixture::GoodSource)->trigger();
        QCOMPARE(MapViewport.Mode, MapMode::Tile);
    } else {
        QVERIFY(OpenVectorMap(m_fixture.path(QStringLiteral("MapFile.mp"))));
        QCOMPARE(MapViewport.Mode, MapMode::Vector);
    }
    QVERIFY(renderIdle());
}

void TracksViewTest::fitShowsTheTracks_data()
{
    QTest::addColumn<bool>("tiles");
    QTest::addColumn<Points>("points");
    // City track of 200 points, which is more than 100, so in tile mode it takes the tight-fit
    // branch below.
    const Points city = line({36.56, 55.08}, {36.71, 55.13}, 200);
    const Points onePoint = {{36.6, 55.1}};
    // Far from where the view starts, over almost the whole world.
    const Points world = line({-179.0, -80.0}, {179.0, 80.0}, 50);
    // Three shapes in two modes give six data rows.
    for (bool tiles : {true, false}) {
        const char *mode = tiles ? "tiles" : "vector";
        QTest::addRow("%s: a city track", mode) << tiles << city;
        QTest::addRow("%s: one point", mode) << tiles << onePoint;
        QTest::addRow("%s: across the world", mode) << tiles << world;
    }
}

void TracksViewTest::fitShowsTheTracks()
{
    QFETCH(bool, tiles);
    QFETCH(Points, points);
    enterMode(tiles);
    // The track belongs to item 1, the default of makeTrack.
    TrackList = {makeTrack(points)};
    // Start far away and zoomed in, as after a lost search.
    if (tiles) {
        // Only tile mode gets a distant, zoomed-in start. Vector mode keeps the view the map
        // opened with.
        MapViewport.Zoom = 15;
        MapViewport.DeltaXMouseGe = 1000000;
        MapViewport.DeltaYMouseGe = 1000000;
    }
    QAction *fit = m_window->findChild<QAction *>(QStringLiteral("FitTracksItem"));
    QVERIFY(fit);
    QCOMPARE(fit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    fit->trigger();
    QVERIFY(renderIdle()); // the tile engine converts at the zoom it last drew

    // The box is measured in pixels after the fit and the redraw.
    const QRectF box = projectedBox(TrackList);
    const QRectF view(0, 0, MapViewport.ViewWidth, MapViewport.ViewHeight);
    // The branches are picked by mode and point count: one point in either mode; the 200-point
    // city in tiles; the 50-point world in vector; all other cases (city in vector, world in
    // tiles) in the final branch.
    if (points.size() == 1) {
        // One point: in the middle, at street level.
        QVERIFY2(qAbs(box.center().x() - view.width() / 2) <= 2, qPrintable(QString::number(box.center().x())));
        QVERIFY(qAbs(box.center().y() - view.height() / 2) <= 2);
        if (tiles)
            QCOMPARE(MapViewport.Zoom, TrackFitMaxZoom);
    } else if (tiles && points.size() > 100) {
        // Inside the margins, and one zoom step closer would not fit.
        QVERIFY2(view.adjusted(TrackFitMargin, TrackFitMargin, -TrackFitMargin, -TrackFitMargin).contains(box),
                 qPrintable(QStringLiteral("zoom %1").arg(MapViewport.Zoom)));
        // One zoom step closer doubles the box. At least one side, doubled, must exceed the view
        // less both margins. For example, with a view 800 wide and a margin of 20, the width must
        // be over 380.
        QVERIFY(box.width() * 2 > view.width() - 2 * TrackFitMargin ||
                box.height() * 2 > view.height() - 2 * TrackFitMargin);
    } else if (!tiles && points.size() == 50) {
        // The vector view zooms out no further than its smallest scale, at
        // which the world is wider than the map area: the fit centres it.
        QVERIFY(qAbs(box.center().x() - view.width() / 2) <= 2);
        QVERIFY(qAbs(box.center().y() - view.height() / 2) <= 2);
    } else {
        // The whole track is on the view and fills a good part of it.
        QVERIFY2(view.contains(box),
                 qPrintable(
                     QStringLiteral("%1 %2 %3 %4").arg(box.left()).arg(box.top()).arg(box.right()).arg(box.bottom())));
        // At least one side of the box must exceed a quarter of the view, so the fit did not leave
        // the track as a small speck.
        QVERIFY(box.width() > view.width() / 4 || box.height() > view.height() / 4);
    }
    // Waits again so that cleanup does not reset the globals while a draw started by the fit is
    // running.
    QVERIFY(renderIdle());
}

// Here the tracks exist before tile mode is entered. Switching to tiles must show them: the zoom
// ends above 3 and the whole box lies inside the view.
void TracksViewTest::tileEntryShowsBuiltTracks()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    TrackList = {makeTrack(line({36.56, 55.08}, {36.71, 55.13}, 50))};
    m_window->tileSourceItem(MapFixture::GoodSource)->trigger();
    QCOMPARE(MapViewport.Mode, MapMode::Tile);
    QVERIFY(MapViewport.Zoom > 3);
    QVERIFY(renderIdle());
    const QRectF box = projectedBox(TrackList);
    QVERIFY(QRectF(0, 0, MapViewport.ViewWidth, MapViewport.ViewHeight).contains(box));
    QVERIFY(renderIdle());
}

void TracksViewTest::paletteColoursAreDistinct()
{
    // Pairwise apart, and apart from the default red line and the black edge,
    // by a clear distance in RGB (the scheme is chosen for colour-deficient
    // sight; this guards against a typing slip in the table).
    QList<QColor> colours;
    for (uint32_t argb : VehiclePalette)
        colours.append(QColor::fromRgb(argb));
    // Compares squared RGB distance against 2500, that is a distance over 50. Channels differing
    // by 30 each give 2700 and pass; 20 each give 1200 and fail.
    const auto apart = [](const QColor &a, const QColor &b) {
        const int dr = a.red() - b.red(), dg = a.green() - b.green(), db = a.blue() - b.blue();
        return dr * dr + dg * dg + db * db > 50 * 50;
    };
    for (int i = 0; i < colours.size(); ++i) {
        QCOMPARE(colours.at(i).alpha(), 255);
        QVERIFY(apart(colours.at(i), Qt::black));
        QVERIFY(apart(colours.at(i), Qt::red));
        for (int j = i + 1; j < colours.size(); ++j)
            QVERIFY2(apart(colours.at(i), colours.at(j)), qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
    }
    // An index equal to the palette size maps back to entry 0, as index 0 does.
    QCOMPARE(VehicleColour(0), VehiclePalette[0]);
    QCOMPARE(VehicleColour(int(VehiclePalette.size())), VehiclePalette[0]);
}

void TracksViewTest::coloursPerVehicle()
{
    enterMode(false);
    const QList<int> vehicles = fillFleet(m_window->cblCarsList);
    QAction *colours = m_window->findChild<QAction *>(QStringLiteral("TrackColours"));
    QVERIFY(colours);
    // The action is unchecked at start, so tracks draw in the default red.
    QVERIFY(!colours->isChecked()); // off by default: red on black
    QCOMPARE(colours->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));

    // Builds one east-west track per given vehicle, 0.01° of latitude apart. It refreshes the list
    // swatches, fits the view and waits for the draw.
    const auto build = [&](const QList<int> &items) {
        TrackList.clear();
        for (int k = 0; k < items.size(); ++k) {
            // Parallel east-west lines through the city, one per vehicle.
            const double lat = 55.09 + 0.01 * k;
            TrackList.append(makeTrack(line({36.58, lat}, {36.69, lat}, 100), items.at(k)));
        }
        m_window->TrackCommands->showSwatches();
        FitToTracks();
        return renderIdle();
    };
    // Collects the distinct palette colours and the pure red found anywhere in ScreenBitmap.
    const auto coloursOnScreen = [] {
        QSet<QRgb> seen;
        for (int y = 0; y < ScreenBitmap.height(); ++y) {
            for (int x = 0; x < ScreenBitmap.width(); ++x) {
                const QRgb pixel = ScreenBitmap.pixel(x, y);
                for (uint32_t argb : VehiclePalette)
                    seen += pixel == QRgb(argb) ? pixel : 0;
                seen += pixel == qRgb(255, 0, 0) ? pixel : 0;
            }
        }
        seen.remove(0);
        return seen;
    };

    QVERIFY(build({vehicles.at(0), vehicles.at(2)}));
    // With colours off, only pure red appears on screen.
    QCOMPARE(coloursOnScreen(), QSet<QRgb>({qRgb(255, 0, 0)}));
    QVERIFY(m_window->cblCarsList->item(vehicles.at(0))->icon().isNull());

    colours->trigger();
    QVERIFY(renderIdle());
    // Colours follow the vehicle's place in the fleet, not its place in TrackList. The first
    // vehicle gets colour 0; the third gets colour 2, though it is only the second track.
    const uint32_t first = VehicleColour(0);
    const uint32_t third = VehicleColour(2);
    QCOMPARE(coloursOnScreen(), QSet<QRgb>({first, third}));
    QVERIFY(!m_window->cblCarsList->item(vehicles.at(0))->icon().isNull());
    QVERIFY(m_window->cblCarsList->item(vehicles.at(1))->icon().isNull()); // not built: no swatch

    // Built again with another companion, the third vehicle keeps its colour.
    QVERIFY(build({vehicles.at(1), vehicles.at(2)}));
    // Now the second vehicle is first in TrackList yet gets colour 1, and the third still gets
    // colour 2.
    QCOMPARE(coloursOnScreen(), QSet<QRgb>({VehicleColour(1), third}));
    // The first vehicle is not built this time, so its swatch is gone.
    QVERIFY(m_window->cblCarsList->item(vehicles.at(0))->icon().isNull());

    colours->trigger();
    QVERIFY(renderIdle());
    // Turning the action off returns every track to plain red.
    QCOMPARE(coloursOnScreen(), QSet<QRgb>({qRgb(255, 0, 0)}));
}

void TracksViewTest::answersInEveryView_data()
{
    QTest::addColumn<bool>("tiles");
    // One tile row and three vector rows, one for each view type.
    QTest::addColumn<int>("view3D"); // 0 plain, 1 isometric, 2 perspective
    QTest::newRow("tiles") << true << 0;
    QTest::newRow("vector, plain") << false << 0;
    QTest::newRow("vector, isometric") << false << 1;
    QTest::newRow("vector, perspective") << false << 2;
}

void TracksViewTest::answersInEveryView()
{
    QFETCH(bool, tiles);
    QFETCH(int, view3D);
    enterMode(tiles);
    const QList<int> vehicles = fillFleet(m_window->cblCarsList);
    TrackList = {makeTrack(line({36.58, 55.09}, {36.69, 55.12}, 200), vehicles.at(1), 57.0)};
    // A stop at the track's 100th point, from 10:00:00 to 10:25:30 UTC.
    TPointDouble stop{TrackList.at(0)->Coords[5 * 100 + 1], TrackList.at(0)->Coords[5 * 100 + 2]};
    stop.ItemIndex = vehicles.at(1);
    stop.StartTime = 1283162400.0;
    // 25 × 60 + 30 = 1530 s, which the tip must show as 25 min 30 s.
    stop.EndTime = stop.StartTime + 25 * 60 + 30;
    // List 0 holds stops, which the first marker item turns on below.
    EventLists[0] = {stop};
    m_window->ToolButton2->setChecked(true);
    m_window->markerItemsInListOrder().at(0)->setChecked(true);
    // N9 selects isometric and N10 perspective. ToolButton6 then applies the choice, which
    // MapViewport.Type3D must report as the row's number.
    if (view3D != 0) {
        (view3D == 1 ? m_window->N9 : m_window->N10)->setChecked(true);
        m_window->ToolButton6->click();
        QCOMPARE(int(MapViewport.Type3D), view3D);
    }
    FitToTracks();
    QVERIFY(renderIdle());
    // Hover answers come from the hit grid, which must exist and belong to the current viewport.
    QVERIFY(ScreenHitGrid);
    QVERIFY(HitGridMatches(MapViewport));

    // Converts a track point to integer pixels the same way projectedBox does.
    const auto pixelOf = [](int point) {
        if (MapViewport.Mode == MapMode::Vector)
            ApplyEngineParameters();
        double x = 0, y = 0;
        GeoToScreen(TrackList.at(0)->Coords[5 * point + 1], TrackList.at(0)->Coords[5 * point + 2], x, y);
        return QPoint(int(x), int(y));
    };
    // Beside the track, away from the stop's glyph: the vehicle, time, speed.
    const QPoint onTrack = pixelOf(20);
    // Three pixels below point 20, far from the stop glyph at point 100.
    const QString trackAnswer = m_window->HoverTips->answerAt(onTrack + QPoint(0, 3));
    QVERIFY2(trackAnswer.startsWith(QStringLiteral("ПАЗ - В456ОР\n")), qPrintable(trackAnswer));
    // The speed of 57 given to makeTrack must appear in the answer.
    QVERIFY2(trackAnswer.endsWith(QStringLiteral("Скорость: 57 км/ч")), qPrintable(trackAnswer));
    // Far from everything: no answer.
    QVERIFY(m_window->HoverTips->answerAt(onTrack + QPoint(0, 40)).isEmpty() ||
            m_window->HoverTips->answerAt(onTrack + QPoint(0, -40)).isEmpty());

    // On the stop's glyph: kind, vehicle, start, end and duration.
    const QString stopAnswer = m_window->HoverTips->answerAt(pixelOf(100) + QPoint(4, 4));
    // The offset (4, 4) from point 100 lands on the stop glyph rather than the bare track line.
    QVERIFY2(stopAnswer.startsWith(QStringLiteral("Остановки\nПАЗ - В456ОР\nНачало: ")), qPrintable(stopAnswer));
    QVERIFY2(stopAnswer.endsWith(QStringLiteral("Длительность: 25 мин 30 с")), qPrintable(stopAnswer));

    // A view that moved on answers nothing until its own picture is drawn.
    if (tiles)
        MapViewport.DeltaXMouseGe += 1;
    else
        MapViewport.DeltaxMouse += 1;
    // A one-unit pan makes the grid stale for this viewport (tiles use DeltaXMouseGe, vector uses
    // DeltaxMouse), so even a pixel right on the track gives no answer.
    QVERIFY(m_window->HoverTips->answerAt(onTrack).isEmpty());
}

namespace {

// Builds an event at a position for a vehicle, with start and end times. MaxSpeed is NaN unless
// given; only the speeding event below passes one.
TPointDouble event(double lon, double lat, int item, double start, double end, double top = std::nan(""))
{
    TPointDouble e{lon, lat};
    e.ItemIndex = item;
    e.StartTime = start;
    e.EndTime = end;
    e.MaxSpeed = top;
    return e;
}

// 30.08.2010 10:00:00 UTC and on.
constexpr double Ten = 1283162400.0;

// Four events in three kinds. List 0 holds two stops of 900 s and 3900 s, list 3 a 60 s speeding
// event, and list 4 a zero-length event.
void fillEvents(const QList<int> &vehicles)
{
    ClearEventLists();
    EventLists[0] = {event(36.60, 55.10, vehicles.at(0), Ten + 600, Ten + 1500),
                     event(36.65, 55.11, vehicles.at(1), Ten, Ten + 3900)};
    EventLists[3] = {event(36.62, 55.12, vehicles.at(1), Ten + 300, Ten + 360, 97.0)};
    EventLists[4] = {event(36.63, 55.09, vehicles.at(2), Ten + 100, Ten + 100)};
}

// Reads the text of one column row by row through the table's model, so the result follows its
// current sort and filter.
QStringList column(const QTableView *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        texts << table->model()->index(row, column).data().toString();
    return texts;
}

} // namespace

void TracksViewTest::eventsTableSortsAndFilters()
{
    enterMode(true);
    const QList<int> vehicles = fillFleet(m_window->cblCarsList);
    fillEvents(vehicles);
    QAction *open = m_window->findChild<QAction *>(QStringLiteral("EventsItem"));
    QVERIFY(open);
    QCOMPARE(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    // The marker menu decides which kinds are listed: stops and speeding.
    const QList<QAction *> markers = m_window->markerItemsInListOrder();
    markers.at(0)->setChecked(true);
    // Only stops and speeding are on, so the list-4 event is hidden and three rows show.
    markers.at(3)->setChecked(true);
    open->trigger();
    TEventsDock *dock = m_window->TrackCommands->Events;
    QVERIFY(dock && dock->isVisible());
    QCOMPARE(dock->windowTitle(), QStringLiteral("События"));
    QTableView *table = dock->Table;

    // Sorted by start at first.
    QCOMPARE(column(table, TEventsModel::Kind),
             QStringList({QStringLiteral("Остановки"), QStringLiteral("Скорость"), QStringLiteral("Остановки")}));
    // Starts at Ten, Ten+300 and Ten+600 put the second vehicle's 3900 s stop first, shown as "1 ч
    // 05 мин"; 60 s and 900 s follow.
    QCOMPARE(column(table, TEventsModel::Vehicle).at(0), QStringLiteral("ПАЗ - В456ОР"));
    QCOMPARE(column(table, TEventsModel::Duration),
             QStringList({QStringLiteral("1 ч 05 мин"), QStringLiteral("1 мин 00 с"), QStringLiteral("15 мин 00 с")}));

    // By duration, longest first: numbers, not texts ("15 мин" after "1 ч").
    table->sortByColumn(TEventsModel::Duration, Qt::DescendingOrder);
    // Sorted by seconds the order is 3900, 900, 60. Text order would put the 900 s entry
    // differently.
    QCOMPARE(column(table, TEventsModel::Duration),
             QStringList({QStringLiteral("1 ч 05 мин"), QStringLiteral("15 мин 00 с"), QStringLiteral("1 мин 00 с")}));
    table->sortByColumn(TEventsModel::Vehicle, Qt::AscendingOrder);
    QCOMPARE(column(table, TEventsModel::Vehicle),
             QStringList(
                 {QStringLiteral("ГАЗель - А123ВС"), QStringLiteral("ПАЗ - В456ОР"), QStringLiteral("ПАЗ - В456ОР")}));

    // Switching a kind on or off in the marker menu follows at once.
    markers.at(0)->setChecked(false);
    // With stops off, only the speeding row remains.
    QCOMPARE(column(table, TEventsModel::Kind), QStringList({QStringLiteral("Скорость")}));
    markers.at(4)->setChecked(true);
    // Turning on list 4 adds its zero-length event to the one speeding row.
    QCOMPARE(table->model()->rowCount(), 2);

    // A new build refills the table.
    ClearEventLists();
    // Once the lists are cleared, buildFinished must leave the table with no rows.
    m_window->TrackCommands->buildFinished();
    QCOMPARE(table->model()->rowCount(), 0);

    open->trigger();
    // The same action hides the dock again.
    QVERIFY(!dock->isVisible());
    QVERIFY(renderIdle());
}

void TracksViewTest::eventsTableSavesCsvAndShowsEvents()
{
    enterMode(true);
    QList<int> vehicles = fillFleet(m_window->cblCarsList);
    // A name with a comma and quotes, and one a spreadsheet would run.
    m_window->cblCarsList->item(vehicles.at(0))->setText(QStringLiteral("Газель \"Next\", белая"));
    m_window->cblCarsList->item(vehicles.at(1))->setText(QStringLiteral("=HYPERLINK(\"x\")"));
    fillEvents(vehicles);
    // All kinds are on, so all four events are written.
    for (QAction *item : m_window->markerItemsInListOrder())
        item->setChecked(true);
    m_window->TrackCommands->toggleEvents();
    TEventsDock *dock = m_window->TrackCommands->Events;
    QVERIFY(dock);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.csv"));
    QVERIFY(dock->saveCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    // The file must not begin with a UTF-8 byte-order mark.
    QVERIFY(!csv.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> lines = csv.split('\n');
    // Five CRLF-ended lines split on '\n' give six parts; each but the last ends in '\r'.
    QCOMPARE(lines.size(), 6); // header, four events, the empty rest after the last CRLF
    // The header cell that contains a comma is quoted.
    QCOMPARE(QString::fromUtf8(lines.at(0)),
             QStringLiteral("Машина,Событие,Начало,Конец,Длительность, с,Широта,Долгота\r")
                 .replace(QStringLiteral("Длительность, с"), QStringLiteral("\"Длительность, с\"")));
    // The formula-like name gets a leading apostrophe, its quotes doubled and the whole field
    // quoted. Latitude comes before longitude, with six decimals. This row is the stop at Ten
    // lasting 3900 s.
    QCOMPARE(QString::fromUtf8(lines.at(1)),
             QStringLiteral("'=HYPERLINK(\"\"x\"\")\",Остановки,2010-08-30T10:00:00Z,2010-08-30T11:05:00Z,3900,"
                            "55.110000,36.650000\r")
                 .prepend(QLatin1Char('"')));
    // Rows go by start: Ten, Ten+100, Ten+300, Ten+600. The second row is the zero-length list-4
    // event, with duration 0.
    QCOMPARE(QString::fromUtf8(lines.at(2)),
             QStringLiteral("КамАЗ - Е789КХ,Датчик 1,2010-08-30T10:01:40Z,2010-08-30T10:01:40Z,0,"
                            "55.090000,36.630000\r"));
    // The fifth line is the first vehicle's stop at Ten+600. Its comma forces quoting, and its
    // inner quotes are doubled.
    QVERIFY2(lines.at(4).startsWith(QStringLiteral("\"Газель \"\"Next\"\", белая\",Остановки,").toUtf8()),
             lines.at(4).constData());

    // A double click centres the map on the event.
    const QModelIndex second = dock->Table->model()->index(1, 0);
    // Row 1 is the event at (36.63, 55.09). Double-clicking it must centre the map there within 1
    // px and leave exactly one row selected.
    emit dock->Table->doubleClicked(second);
    QVERIFY(renderIdle());
    double x = 0, y = 0;
    GeoToScreen(36.63, 55.09, x, y);
    QVERIFY2(qAbs(x - MapViewport.ViewWidth / 2) <= 1 && qAbs(y - MapViewport.ViewHeight / 2) <= 1,
             qPrintable(QStringLiteral("%1 %2").arg(x).arg(y)));
    QCOMPARE(dock->Table->selectionModel()->selectedRows().size(), 1);
}

void TracksViewTest::exportNamesTracksByVehicle()
{
    m_window = m_fixture.showWindow();
    QVERIFY(m_window);
    const QList<int> vehicles = fillFleet(m_window->cblCarsList);
    // The third vehicle's track comes first, so the order of names in the file follows TrackList,
    // not the list's rows.
    TrackList = {makeTrack(line({36.58, 55.09}, {36.69, 55.12}, 10), vehicles.at(2)),
                 makeTrack(line({36.58, 55.10}, {36.69, 55.13}, 10), vehicles.at(0))};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fleet.gpx"));
    QVERIFY(ExportTracksGpx(path, TrackList, m_window->cblCarsList));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString gpx = QString::fromUtf8(file.readAll());
    const qsizetype kamaz = gpx.indexOf(QStringLiteral("<name>КамАЗ - Е789КХ</name>"));
    const qsizetype gazelle = gpx.indexOf(QStringLiteral("<name>ГАЗель - А123ВС</name>"));
    // Both names must appear, the third vehicle's first; a position of 0 is excluded, as text
    // precedes the first name.
    QVERIFY(kamaz > 0 && gazelle > kamaz);
    // Two tracks of 10 points give 20 track points.
    QCOMPARE(gpx.count(QStringLiteral("<trkpt ")), 20);

    // The menu command asks where; a folder that is not there gets a
    // message and no file.
    QStringList asked;
    // Replaces the dialogs with a responder that records each caption and answers the save dialog
    // with a path in a folder that does not exist. The previous responder is restored right after
    // the trigger.
    const Dialogs::Responder previous = Dialogs::setDialogResponder([&](const Dialogs::Request &request) {
        asked << request.caption;
        Dialogs::Reply reply;
        if (request.kind == Dialogs::Kind::SaveFile)
            reply.text = dir.filePath(QStringLiteral("missing/fleet.gpx"));
        return reply;
    });
    m_window->findChild<QAction *>(QStringLiteral("ExportGpxItem"))->trigger();
    Dialogs::setDialogResponder(previous);
    // Exactly two dialogs are asked for: the save-file dialog, then the error message.
    QCOMPARE(asked, QStringList({QStringLiteral("Сохранить треки"), QStringLiteral("Ошибка")}));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing/fleet.gpx"))));
}

QTEST_MAIN(TracksViewTest)
#include "tst_tracks_view.moc"
