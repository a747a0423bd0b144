/*
 * Builds the track menu, the tool-bar fit button, the arrow that opens the menu, and their window
 * shortcuts, and runs those commands on TrackList. Colours are tied to a vehicle's ordinal in the
 * cars list, with headings skipped, so trackLineColours and showSwatches give a track and its list
 * row the same VehicleColour. The events panel is made on first use; buildFinished refreshes it
 * along with the swatches. Export works on a copy of TrackList.
 */
#include "app/track_commands.h"

#include "app/events_dock.h"
#include "app/kvpolygonform.h"
#include "app/track_export.h"
#include "dialogs/dialogs.h"
#include "dialogs/handler_guard.h"
#include "map/render_control.h"
#include "map/track_fit.h"
#include "render/track_palette.h"
#include "server/cars_list.h"
#include "tracks/track_data.h"

#include <QAction>
#include <QIcon>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>

namespace {

constexpr int ButtonWidth = 23;
constexpr int ButtonHeight = 26;
constexpr int ArrowWidth = 17;

// The item's place among the list's vehicles, headings not counted; -1 for
// a heading or an index outside the list.
int vehicleOrdinal(const QListWidget *list, int itemIndex)
{
    // The range and heading checks come first, so callers can pass a track's stored ItemIndex
    // unchecked.
    if (itemIndex < 0 || itemIndex >= list->count() || IsHeaderItem(list, itemIndex))
        return -1;
    int ordinal = 0;
    // Counts the non-heading rows before the item. With rows heading, car, car, heading, car,
    // index 4 gives 2.
    for (int i = 0; i < itemIndex; ++i)
        ordinal += IsHeaderItem(list, i) ? 0 : 1;
    return ordinal;
}

QIcon swatch(uint32_t argb)
{
    // A 12-pixel square: a two-pixel black frame around an 8×8 fill. fromRgb with a QRgb ignores
    // alpha, so the fill is opaque.
    QPixmap picture(12, 12);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 12, 12, Qt::black);
    painter.fillRect(2, 2, 8, 8, QColor::fromRgb(argb));
    return QIcon(picture);
}

} // namespace

TTrackCommands::TTrackCommands(TKVPolygonForm *form)
    : QObject(form)
    , m_form(form)
{
    Menu = new QMenu(form);
    Menu->setObjectName(QStringLiteral("PopupMenuTracks"));

    FitItem =
        Menu->addAction(QIcon(QStringLiteral(":/icons/toolbar/fit_tracks.svg")), QStringLiteral("Показать все треки"));
    FitItem->setObjectName(QStringLiteral("FitTracksItem"));
    FitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    FitItem->setShortcutContext(Qt::WindowShortcut);
    form->addAction(FitItem);
    // Each handler is wrapped by guarded. The fit button below triggers this action instead of
    // calling fitToTracks, so the button and the shortcut take one path.
    connect(FitItem, &QAction::triggered, this, guarded([this](bool) { fitToTracks(); }));

    ColoursItem = Menu->addAction(QStringLiteral("Цвета по машинам"));
    ColoursItem->setObjectName(QStringLiteral("TrackColours"));
    ColoursItem->setCheckable(true);
    ColoursItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    ColoursItem->setShortcutContext(Qt::WindowShortcut);
    form->addAction(ColoursItem);
    connect(ColoursItem, &QAction::triggered, this, guarded([this](bool) { coloursToggled(); }));

    Menu->addSeparator();
    EventsItem = Menu->addAction(QStringLiteral("События"));
    EventsItem->setObjectName(QStringLiteral("EventsItem"));
    EventsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    EventsItem->setShortcutContext(Qt::WindowShortcut);
    form->addAction(EventsItem);
    connect(EventsItem, &QAction::triggered, this, guarded([this](bool) { toggleEvents(); }));

    ExportItem = Menu->addAction(QStringLiteral("Сохранить треки в GPX…"));
    ExportItem->setObjectName(QStringLiteral("ExportGpxItem"));
    connect(ExportItem, &QAction::triggered, this, guarded([this](bool) { exportTracks(); }));

    FitButton = new QToolButton(form->ToolBar1);
    FitButton->setObjectName(QStringLiteral("FitTracksButton"));
    FitButton->setIcon(FitItem->icon());
    FitButton->setToolTip(QStringLiteral("Показать все треки (Ctrl+0)"));
    FitButton->setAutoRaise(true);
    FitButton->setFixedSize(ButtonWidth, ButtonHeight);
    form->ToolBar1->addWidget(FitButton);
    connect(FitButton, &QToolButton::clicked, FitItem, &QAction::trigger);

    MenuArrow = new QToolButton(form->ToolBar1);
    MenuArrow->setObjectName(QStringLiteral("TracksMenuButton"));
    MenuArrow->setArrowType(Qt::DownArrow);
    MenuArrow->setToolTip(QStringLiteral("Треки"));
    MenuArrow->setAutoRaise(true);
    MenuArrow->setFixedSize(ArrowWidth, ButtonHeight);
    form->ToolBar1->addWidget(MenuArrow);
    // The menu opens just below the arrow, at its bottom-left corner in screen coordinates.
    connect(MenuArrow, &QToolButton::clicked, this,
            [this] { Menu->popup(MenuArrow->mapToGlobal(QPoint(0, MenuArrow->height()))); });
}

void TTrackCommands::fitToTracks()
{
    FitToTracks();
}

std::vector<uint32_t> TTrackCommands::trackLineColours() const
{
    std::vector<uint32_t> colours;
    // With colours off the vector is empty rather than holding one entry per track.
    if (!ColoursItem->isChecked())
        return colours;
    for (const auto &track : std::as_const(TrackList))
        colours.push_back(VehicleColour(qMax(0, vehicleOrdinal(m_form->cblCarsList, track->ItemIndex))));
    return colours;
}

void TTrackCommands::showSwatches()
{
    QListWidget *list = m_form->cblCarsList;
    // Out-of-range indices are skipped, so built is never indexed past the list.
    QList<bool> built(list->count(), false);
    for (const auto &track : std::as_const(TrackList)) {
        if (track->ItemIndex >= 0 && track->ItemIndex < list->count())
            built[track->ItemIndex] = true;
    }
    const bool on = ColoursItem->isChecked();
    for (int i = 0; i < list->count(); ++i) {
        const int ordinal = vehicleOrdinal(list, i);
        if (ordinal < 0)
            continue;
        // Every vehicle row is set, so turning colours off or a row losing its track clears an old
        // swatch. Headings stay untouched.
        list->item(i)->setIcon(on && built.at(i) ? swatch(VehicleColour(ordinal)) : QIcon());
    }
}

void TTrackCommands::coloursToggled()
{
    showSwatches();
    RequestMapRedraw(true);
}

void TTrackCommands::buildFinished()
{
    showSwatches();
    // The panel exists only after it is first opened; before that there is nothing to reload.
    if (Events)
        Events->reload();
}

void TTrackCommands::paintOverMap(QPainter &painter) const
{
    if (Events && Events->isVisible())
        Events->paintMark(painter);
}

void TTrackCommands::toggleEvents()
{
    if (!Events) {
        Events = new TEventsDock(m_form);
        // Beside the window, so that the map stays in sight.
        Events->move(m_form->frameGeometry().topRight() + QPoint(4, 0));
    }
    // A panel that becomes shown is also raised and activated, so it comes in front of the form.
    Events->setVisible(!Events->isVisible());
    if (Events->isVisible()) {
        Events->raise();
        Events->activateWindow();
    }
}

void TTrackCommands::exportTracks()
{
    // A copy of the list: the records stay as they are while the file is
    // chosen and written, even if a build replaces the list meanwhile.
    const TTrackList tracks = TrackList;
    // With no tracks no file is asked for. The empty path is never used, since ExportTracksGpx
    // stops at the empty list and only shows its message.
    if (tracks.isEmpty()) {
        ExportTracksGpx(QString(), tracks, m_form->cblCarsList);
        return;
    }
    const QString path = Dialogs::chooseSaveFile(QStringLiteral("Сохранить треки"), QStringLiteral("tracks.gpx"));
    if (!path.isEmpty())
        ExportTracksGpx(path, tracks, m_form->cblCarsList);
}
