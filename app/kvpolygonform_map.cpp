// The window's map commands: the wheel, dragging, the zoom buttons, the tile
// source and level menus, the switch between tiles and the vector map, the
// three-dimensional views and the marker switch; and what a render needs of
// the window.

#include "app/kvpolygonform.h"

#include "app/map_opening.h"
#include "app/paint_box.h"
#include "app/track_commands.h"
#include "dialogs/handler_guard.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/render_state.h"
#include "map/vector_map_view.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <memory>

// Wires the main window's map controls and answers the renderer's questions about the window.
// ConnectMapHandlers creates the MapOpening and routes its progress to the second status panel and
// its end to finishMapOpening. It also hooks the paint box callbacks, both timers, the tool
// buttons and the menu items, each through guarded. Navigation keeps drag state in the shared
// MapViewport and passes zooms and drags to ZoomAt and DragBy. The tile, level and 3D commands
// write MapViewport fields and request a redraw only when tile mode is off. The last group reads
// back status panels, marker choices and cached glyphs for a render.
QString TKVPolygonForm::ProgramDirOverride;

void TKVPolygonForm::ConnectMapHandlers()
{
    MapWindow = this;
    // MapOpener is parented to the window, so Qt deletes it with the window, and its destructor
    // then stops and joins any reading thread.
    MapOpener = new MapOpening(this);
    // The opening's progress stands in the panel for a while; when it ends,
    // what the panel said before comes back unless something newer is there.
    auto before = std::make_shared<QString>();
    // before is held by shared pointer so the saved text survives from one signal to the next,
    // since the lambda itself is copied by connect.
    connect(MapOpener, &MapOpening::statusChanged, this, [this, before](const QString &text) {
        const QString OpeningPrefix = QStringLiteral("Открытие карты");
        // While the panel already starts with the opening prefix, later progress lines overwrite
        // it without touching the saved text, so before keeps what stood there before the first
        // one.
        const bool showsOpening = StatusPanel1->text().startsWith(OpeningPrefix);
        if (!text.isEmpty()) {
            if (!showsOpening)
                *before = StatusPanel1->text();
            StatusPanel1->setText(text);
        } else if (showsOpening) {
            StatusPanel1->setText(*before);
        }
    });
    connect(MapOpener, &MapOpening::finished, this, [this](bool shown, const QString &path) {
        // The settings keep naming the map that is shown, not one that failed.
        if (shown)
            m_shownMapFile = path;
        else if (!m_shownMapFile.isEmpty() && HasVectorMap())
            OpenDialogMaps.FileName = m_shownMapFile;
        finishMapOpening();
    });
    OnMapLevelRange = [this](int32_t lowest, int32_t highest) { UpdateLevelMenu(lowest, highest); };

    PaintBox1->OnPaint = [this](QPainter &painter) {
        PaintBox1Paint(painter, PaintBox1->width(), PaintBox1->height());
        // The track overlay is painted after the map so it lies on top of it.
        TrackCommands->paintOverMap(painter);
    };
    PaintBox1->OnMouseDown = [this](Qt::MouseButton button, int x, int y) { PaintBox1MouseDown(button, x, y); };
    PaintBox1->OnMouseMove = [this](int x, int y) { PaintBox1MouseMove(x, y); };
    PaintBox1->OnMouseUp = [this](Qt::MouseButton button, int x, int y) { PaintBox1MouseUp(button, x, y); };

    connect(Timer1, &QTimer::timeout, this, [] { guarded([] { Timer1Timer(); })(); });
    connect(Timer2, &QTimer::timeout, this, [] { guarded([] { Timer2Timer(); })(); });

    connect(ToolButton1, &QToolButton::clicked, this, guarded([this](bool) { ToolButton1Click(); }));
    connect(ToolButton2, &QToolButton::clicked, this, guarded([this](bool) { ToolButton2Click(); }));
    connect(ToolButton3, &QToolButton::clicked, this, guarded([this](bool) { ToolButton3Click(); }));
    connect(ToolButton4, &QToolButton::clicked, this, guarded([this](bool) { ToolButton4Click(); }));
    connect(ToolButton6, &QToolButton::clicked, this, guarded([this](bool) { ToolButton6Click(); }));
    connect(ToolButton7, &QToolButton::clicked, this, guarded([this](bool) { ToolButton7Click(); }));
    for (QAction *item : PopupMenu1->actions()) {
        // Separators are actions too and are skipped; every other PopupMenu1 item selects a tile
        // source through N11Click.
        if (!item->isSeparator())
            connect(item, &QAction::triggered, this, guarded([this, item](bool) { N11Click(item); }));
    }
    // Each item's position in PopupMenu2 is taken as its level number by UpdateLevelMenu.
    for (QAction *item : levelItems())
        connect(item, &QAction::triggered, this, guarded([this, item](bool) { N01Click(item); }));
    for (QAction *item : {N9, N10})
        connect(item, &QAction::triggered, this, guarded([this, item](bool) { N9Click(item); }));
}

QList<QAction *> TKVPolygonForm::levelItems() const
{
    return PopupMenu2->actions();
}

QList<QAction *> TKVPolygonForm::markerItemsInListOrder() const
{
    // The array fixes the order in which MarkerChoice fills its flags; its size is
    // MarkerListCount.
    static const char *const names[MarkerListCount] = {"N15", "N16", "N17", "N18", "N111", "N23", "N33", "N43",
                                                       "N52", "N62", "N72", "N82", "N110", "N22", "N32", "N42"};
    QList<QAction *> items;
    for (const char *name : names)
        items.append(PopupMenu5->findChild<QAction *>(QLatin1String(name), Qt::FindDirectChildrenOnly));
    return items;
}

// ---------------------------------------------------------------- navigation

void TKVPolygonForm::wheelEvent(QWheelEvent *event)
{
    // Only wheel turns that no control under the pointer took arrive here:
    // those over the map area. The vehicle list keeps scrolling by wheel.
    FormMouseWheel(event);
}

void TKVPolygonForm::FormMouseWheel(QWheelEvent *event)
{
    // The event is accepted even when it is ignored below, so it does not go on to the parent
    // widget.
    event->accept();
    // Pointer position in paint-box pixels: a pointer at global (300, 200) over a box whose corner
    // is at (100, 50) gives (200, 150).
    const QPointF at = event->globalPosition() - QPointF(PaintBox1->mapToGlobal(QPoint(0, 0)));
    // The vertical turn is used; a purely horizontal one falls back to its x delta, and zero on
    // both axes does nothing.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (delta == 0)
        return;
    guarded([at, delta] { ZoomAt(delta, at.x(), at.y()); })();
}

void TKVPolygonForm::PaintBox1MouseDown(Qt::MouseButton button, int x, int y)
{
    // Only the left button starts a drag; the press position becomes the origin of the first step.
    if (button != Qt::LeftButton)
        return;
    MapViewport.Dragging = true;
    MapViewport.LastMouseX = x;
    MapViewport.LastMouseY = y;
}

void TKVPolygonForm::PaintBox1MouseMove(int x, int y)
{
    TMapViewport &v = MapViewport;
    // Mouse tracking is on, so moves arrive without a pressed button; only a drag, and only a real
    // change of position, moves the map.
    if (!v.Dragging || (x == v.LastMouseX && y == v.LastMouseY))
        return;
    // Each step moves by the difference from the last position: going from (100, 100) to (110, 95)
    // calls DragBy(10, -5).
    DragBy(x - v.LastMouseX, y - v.LastMouseY);
    v.LastMouseX = x;
    v.LastMouseY = y;
}

void TKVPolygonForm::PaintBox1MouseUp(Qt::MouseButton, int, int)
{
    // A release of any button ends the drag, and MapDragEnded runs even when no drag was under
    // way.
    MapViewport.Dragging = false;
    MapDragEnded();
}

void TKVPolygonForm::ToolButton3Click()
{
    // ToolButton3 and ToolButton4 zoom by one step of opposite sign about the centre of the view.
    ZoomAt(-1, MapViewport.ViewWidth / 2, MapViewport.ViewHeight / 2);
}

void TKVPolygonForm::ToolButton4Click()
{
    ZoomAt(1, MapViewport.ViewWidth / 2, MapViewport.ViewHeight / 2);
}

void TKVPolygonForm::N11Click(QAction *sender)
{
    sender->setChecked(true);
    // The source is stored twice: in ActiveTileSource for the current view, and in TempNumberMapGe
    // so ToolButton1Click can bring the same source back later.
    MapViewport.TempNumberMapGe = MapViewport.ActiveTileSource = sender->data().toInt();
    EnterTileMode();
    ToolButton1->setChecked(true);
    UpdateTileModeButtons();
}

// ---------------------------------------------------------------- vector map

void TKVPolygonForm::ToolButton1Click()
{
    // With tile mode on, the source last chosen through N11Click is restored; otherwise tiles are
    // given up by setting source 0.
    if (tileModeOn()) {
        MapViewport.ActiveTileSource = MapViewport.TempNumberMapGe;
        EnterTileMode();
    } else {
        MapViewport.ActiveTileSource = 0;
        if (HasVectorMap()) {
            MapViewport.Mode = MapMode::Vector;
            RequestMapRedraw(false);
        } else {
            // With no vector map loaded there is nothing to switch to, so the open dialog follows
            // instead.
            ToolButton7Click();
        }
    }
    UpdateTileModeButtons();
}

void TKVPolygonForm::ToolButton7Click()
{
    if (tileModeOn()) {
        EnterTileMode();
        return;
    }
    // A cancelled dialog changes nothing; a chosen file starts an open on its own thread while the
    // current map stays shown.
    if (OpenDialogMaps.Execute())
        MapOpener->open(OpenDialogMaps.FileName);
}

void TKVPolygonForm::N01Click(QAction *sender)
{
    sender->setChecked(true);
    // The level comes from the item's data; in tile mode it is only stored, and no redraw is
    // requested.
    MapViewport.IzmenjaemiiMp = sender->data().toInt();
    if (!tileModeOn())
        RequestMapRedraw(false);
}

void TKVPolygonForm::UpdateLevelMenu(int lowest, int highest)
{
    const QList<QAction *> items = levelItems();
    for (int level = 0; level < items.size(); ++level) {
        QAction *item = items.at(level);
        // With lowest 2 and highest 5 over eight items, items 0, 1, 6 and 7 are disabled and
        // unchecked; item IzmenjaemiiMp is checked only if it lies in range, so a level outside
        // the range leaves no item checked.
        const bool offered = lowest <= level && level <= highest;
        item->setEnabled(offered);
        if (!offered)
            item->setChecked(false);
        else if (MapViewport.IzmenjaemiiMp == level)
            item->setChecked(true);
    }
}

// ------------------------------------------------ markers and the 3D views

void TKVPolygonForm::ToolButton2Click()
{
    // Forces a redraw; MarkersShown reports this button's checked state.
    RequestMapRedraw(true);
}

void TKVPolygonForm::ToolButton6Click()
{
    if (threeDViewOn()) {
        // With the 3D view on, the type comes from whichever of N9 and N10 is checked, N9 first;
        // if neither is checked, Type3D keeps its value.
        if (N9->isChecked())
            MapViewport.Type3D = static_cast<uint8_t>(N9->data().toInt());
        else if (N10->isChecked())
            MapViewport.Type3D = static_cast<uint8_t>(N10->data().toInt());
    } else {
        MapViewport.Type3D = 0;
    }
    if (!tileModeOn())
        RequestMapRedraw(false);
}

void TKVPolygonForm::N9Click(QAction *sender)
{
    sender->setChecked(true);
    // Picking a type while the 3D view is off only checks the item, and Type3D stays 0.
    MapViewport.Type3D = threeDViewOn() ? static_cast<uint8_t>(sender->data().toInt()) : 0;
    if (!tileModeOn())
        RequestMapRedraw(false);
}

// ------------------------------------------------ what a render needs

QWidget *TKVPolygonForm::MapArea()
{
    return PaintBox1;
}

// Panel 0 is StatusPanel0; any other number goes to StatusPanel1.
void TKVPolygonForm::ShowStatus(int panel, const QString &text)
{
    (panel == 0 ? StatusPanel0 : StatusPanel1)->setText(text);
}

QString TKVPolygonForm::StatusText(int panel) const
{
    return (panel == 0 ? StatusPanel0 : StatusPanel1)->text();
}

bool TKVPolygonForm::MarkersShown() const
{
    return ToolButton2->isChecked();
}

TMarkerFlags TKVPolygonForm::MarkerChoice() const
{
    TMarkerFlags flags{};
    const QList<QAction *> items = markerItemsInListOrder();
    for (int i = 0; i < MarkerListCount; ++i)
        flags[i] = items.at(i) && items.at(i)->isChecked();
    return flags;
}

QList<QImage> TKVPolygonForm::MarkerGlyphs() const
{
    // The glyphs never change: converted once, then shared with every render.
    if (m_markerGlyphs.isEmpty()) {
        // An empty ImageList3 leaves the cache empty, so the conversion is tried again on every
        // call.
        for (int i = 0; i < ImageList3.count(); ++i)
            m_markerGlyphs.append(ImageList3.pixmap(i).toImage().convertToFormat(MapBitmapFormat));
    }
    return m_markerGlyphs;
}

std::vector<uint32_t> TKVPolygonForm::TrackLineColours() const
{
    return TrackCommands->trackLineColours();
}

void TKVPolygonForm::CloseAgain()
{
    // A zero-delay timer defers the close to the event loop, so it runs after the current handler
    // has returned.
    QTimer::singleShot(0, this, &QWidget::close);
}
