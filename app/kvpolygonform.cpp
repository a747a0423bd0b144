// The window's lifecycle: the show sequence, the close sequence and the
// handlers of the drop-down arrows and menus.

#include "app/kvpolygonform.h"

#include "app/align_layout.h"
#include "app/map_opening.h"
#include "app/online_mode.h"
#include "app/paint_box.h"
#include "app/track_commands.h"
#include "dialogs/dialogs.h"
#include "dialogs/handler_guard.h"
#include "map/engine_binding.h"
#include "map/map_viewport.h"
#include "map/render_state.h"
#include "map/vector_map_view.h"
#include "server/cars_list.h"
#include "server/kestrava_automation.h"
#include "settings/settings_error.h"
#include "settings/settings_file.h"
#include "tracks/track_data.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

TKVPolygonForm *KVPolygonForm = nullptr;

void ResetVectorMapState()
{
    MapViewport.MapHandle = 0;
    MapViewport.VectorViewRestored = false;
    MapViewport.Type3D = 0;
}

static void initialiseResources()
{
    Q_INIT_RESOURCE(resources);
}

TKVPolygonForm::TKVPolygonForm(QWidget *parent)
    : QWidget(parent)
{
    initialiseResources();
    CreateComponents();
    ConnectHandlers();
    BuildShowSequence();
    new TOnlineMode(this); // the "Онлайн" tool bar toggle, owned by the window
}

TKVPolygonForm::~TKVPolygonForm()
{
    // Normally the close has waited for the render; a window destroyed
    // without closing still must not leave a render drawing for it.
    StopRenderAndWait();
    if (MapWindow == this) {
        MapWindow = nullptr;
        OnMapLevelRange = nullptr;
    }
    if (KVPolygonForm == this)
        KVPolygonForm = nullptr;
}

void TKVPolygonForm::ConnectHandlers()
{
    for (QToolButton *arrow : {SpeedButton1, SpeedButton5, SpeedButton2, SpeedButton4, SpeedButton3}) {
        connect(arrow, &QToolButton::clicked, this, guarded([this, arrow](bool) { SpeedButton1Click(arrow); }));
    }
    for (QAction *item : markerItems())
        connect(item, &QAction::triggered, this, guarded([this, item](bool) { N15Click(item); }));
    for (QAction *item : {N13, N14})
        connect(item, &QAction::triggered, this, guarded([this, item](bool) { N13Click(item); }));

    connect(cblCarsList, &QListWidget::itemClicked, this, guarded([this](QListWidgetItem *item) {
                // A click on a check box does not always move the current row
                // (it depends on the platform); the clicked item is the one meant.
                cblCarsList->setCurrentItem(item);
                cblCarsListClick(cblCarsList);
            }));
    connect(Button1, &QPushButton::clicked, this, guarded([this](bool) { Button1Click(); }));
    auto *cancelBuild = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancelBuild, &QShortcut::activated, this, [this] {
        if (TrackBuild.running())
            TrackBuild.cancel();
    });
    TrackBuild.OnProgress = [this](int done, int total) { showBuildProgress(done, total); };
    ConnectMapHandlers();
}

void TKVPolygonForm::BuildShowSequence()
{
    ShowSteps = {
        {QStringLiteral("shared state"),
         [this] {
             CreateQuickTileLists();
             CreateTrackData();
             MapViewport.Dragging = false;
             ClosingRequested = false;
             MapViewport.Mode = MapMode::None;
             MapViewport.ActiveTileSource = 0;
             MapViewport.TempNumberMapGe = 2;
             ProgramDir = QDir::toNativeSeparators(ProgramDirOverride.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                                : ProgramDirOverride);
             if (!ProgramDir.endsWith(QDir::separator()))
                 ProgramDir += QDir::separator();
             OpenDialogMaps.InitialDir = ProgramDir;
             OpenDialogMaps.FileName = ProgramDir + QStringLiteral("OpenMapFile.mp");
             LoadMapEngines(ProgramDir);
             MapViewport.ViewWidth = PaintBox1->width();
             MapViewport.ViewHeight = PaintBox1->height();
             CreateMapBitmaps(MapViewport.ViewWidth, MapViewport.ViewHeight);
         }},
        {QStringLiteral("centre the world"), [] { CentreWorld(); }},
        {QStringLiteral("reset the vector map"), [] { ResetVectorMapState(); }},
        {QStringLiteral("vehicle list"), [this] { LoadCarsList(cblCarsList, QCoreApplication::instance()); }},
        {QStringLiteral("settings file"), [this] { ReadSettings(); }},
        {QStringLiteral("tile source item"), [this] { CheckTileSourceItem(); }},
        {QStringLiteral("initial map"), [this] { OpenInitialMap(); }},
        {QStringLiteral("tile mode buttons"), [this] { UpdateTileModeButtons(); }},
        {QStringLiteral("marker pictures"),
         [this] {
             for (QAction *item : markerItems()) {
                 if (item->isChecked()) {
                     item->setData(item->data().toInt() - MarkerImageOffset);
                     showMarkerPicture(item);
                 }
             }
         }},
        {QStringLiteral("three-dimensional controls"),
         [this] {
             const uint8_t type3D = MapViewport.Type3D;
             ToolButton6->setChecked(type3D != 0);
             if (type3D == 1)
                 N9->setChecked(true);
             else if (type3D == 2)
                 N10->setChecked(true);
         }},
    };
}

void TKVPolygonForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_showStarted)
        return;
    m_showStarted = true;
    // Runs once the window is on screen, so an error box has a window to sit on.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TKVPolygonForm::FormShow()
{
    for (const ShowStep &step : std::as_const(ShowSteps)) {
        if (m_closeAfterShow)
            break; // asked to close while a step waited: the rest is not wanted
        try {
            step.run();
        } catch (const std::exception &error) {
            Dialogs::showError(QString::fromUtf8(error.what()));
            break;
        } catch (...) {
            Dialogs::showError(QString());
            break;
        }
    }
    ShowSequenceDone = true;
    if (m_closeAfterShow) {
        m_closeAfterShow = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TKVPolygonForm::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    try {
        FormCloseQuery(canClose);
    } catch (const std::exception &error) {
        Dialogs::showError(QString::fromUtf8(error.what()));
        canClose = false;
    } catch (...) {
        Dialogs::showError(QString());
        canClose = false;
    }
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TKVPolygonForm::FormCloseQuery(bool &canClose)
{
    ClosingRequested = true;
    if (m_showStarted && !ShowSequenceDone) {
        // A step is waiting for the tracking server inside the show sequence;
        // nothing may be released under it. The sequence ends first, then
        // the window closes.
        if (ServerProxy && ServerProxy->callPending())
            ServerProxy->abortPendingCalls();
        m_closeAfterShow = true;
        canClose = false;
        return;
    }
    if (TrackBuild.running()) {
        // The build is running inside this handler's caller; the window
        // closes once it has been cancelled and has returned.
        TrackBuild.cancel();
        m_closeAfterBuild = true;
        canClose = false;
        return;
    }
    if (MapOpener->cancel()) {
        // The reading gives up within a block of the file; the window
        // closes once it has.
        m_closeAfterMapOpening = true;
        canClose = false;
        return;
    }
    if (StopRenderForClose()) {
        // The render's end handler asks to close again once it has stopped.
        canClose = false;
        return;
    }
    CloseVectorMap();
    FreeQuickTileLists();
    FreeTrackData();
    FreeMapBitmaps();
    UnloadMapEngines();
    MapViewport.Mode = MapMode::None; // nothing released is reached again
    canClose = true;
    if (m_settingsRead) {
        m_settingsRead = false; // written once, even if the close is asked again
        try {
            WriteSettingsFile(ProgramDir, settingsTarget());
        } catch (const std::exception &error) {
            // The stored file is intact; the window closes all the same,
            // since what it would need to go on was released above.
            Dialogs::showError(QString::fromUtf8(error.what()));
        }
    }
}

void TKVPolygonForm::ReadSettings()
{
    const QString mapFileBefore = OpenDialogMaps.FileName;
    try {
        ReadSettingsFile(ProgramDir, settingsTarget());
        m_settingsRead = true;
        return;
    } catch (const SettingsError &error) {
        // A file that cannot be read must neither stop the start nor come back
        // at every start: it is moved aside whole, the session goes on from
        // what was read before the fault (the rest as on a first run) and
        // the close writes a new file. If it cannot be moved, nothing is
        // written over it.
        const QString aside = SetAsideSettingsFile(ProgramDir);
        m_settingsRead = !aside.isEmpty();
        const QString mapFileRead = OpenDialogMaps.FileName;
        ApplyFirstRunSettings(ProgramDir, settingsTarget());
        if (mapFileRead != mapFileBefore)
            OpenDialogMaps.FileName = mapFileRead; // the map file was read before the fault
        Dialogs::showError(SettingsReadFailureText(QString::fromUtf8(error.what()), aside));
    }
}

SettingsTarget TKVPolygonForm::settingsTarget()
{
    SettingsTarget target;
    target.window = this;
    target.mapFileName = &OpenDialogMaps.FileName;
    target.mapInitialDir = &OpenDialogMaps.InitialDir;
    target.setControlWidth = [this](QWidget *control, int width) { FormLayout->setExtent(control, width); };
    return target;
}

void TKVPolygonForm::OpenInitialMap()
{
    TMapViewport &v = MapViewport;
    if (v.ActiveTileSource == 0 && v.VectorViewRestored) {
        ToolButton1->setChecked(false);
        MapOpener->open(OpenDialogMaps.FileName);
        return;
    }
    if (v.VectorViewRestored)
        MapOpener->open(OpenDialogMaps.FileName);
    if (v.ActiveTileSource > 0 && v.TileViewRestored) {
        ToolButton1->setChecked(true);
        v.ActiveTileSource = v.TempNumberMapGe;
        EnterTileMode();
    }
}

void TKVPolygonForm::CheckTileSourceItem()
{
    if (QAction *item = tileSourceItem(MapViewport.TempNumberMapGe))
        item->setChecked(true);
}

bool TKVPolygonForm::tileModeOn() const
{
    return ToolButton1->isChecked();
}

bool TKVPolygonForm::threeDViewOn() const
{
    return ToolButton6->isChecked();
}

void TKVPolygonForm::UpdateTileModeButtons()
{
    const bool tileMode = tileModeOn();
    ToolButton6->setEnabled(!tileMode);
    SpeedButton5->setEnabled(!tileMode);
    SpeedButton3->setEnabled(!tileMode);
}

QMenu *TKVPolygonForm::menuOf(const QToolButton *arrow) const
{
    if (arrow == SpeedButton1)
        return PopupMenu1;
    if (arrow == SpeedButton3)
        return PopupMenu2;
    if (arrow == SpeedButton5)
        return PopupMenu3;
    if (arrow == SpeedButton4)
        return PopupMenu4;
    if (arrow == SpeedButton2)
        return PopupMenu5;
    return nullptr;
}

QPoint TKVPolygonForm::belowArrow(const QToolButton *arrow) const
{
    return arrow->mapToGlobal(QPoint(0, arrow->height()));
}

void TKVPolygonForm::SpeedButton1Click(QToolButton *sender)
{
    if (QMenu *menu = menuOf(sender))
        menu->popup(belowArrow(sender));
}

void TKVPolygonForm::reopenMenuBelow(QMenu *menu, QToolButton *arrow)
{
    // The menu is still closing while its item's handler runs.
    const QPoint where = belowArrow(arrow);
    QTimer::singleShot(0, menu, [menu, where] { menu->popup(where); });
}

void TKVPolygonForm::N15Click(QAction *sender)
{
    const int index = sender->data().toInt();
    sender->setData(sender->isChecked() ? index - MarkerImageOffset : index + MarkerImageOffset);
    showMarkerPicture(sender);
    RequestMapRedraw(true);
    reopenMenuBelow(PopupMenu5, SpeedButton2);
}

void TKVPolygonForm::N13Click(QAction *)
{
    reopenMenuBelow(PopupMenu4, SpeedButton4);
}

void TKVPolygonForm::showBuildProgress(int done, int total)
{
    StatusPanel0->setText(QStringLiteral("%1 / %2").arg(done).arg(total));
}

void TKVPolygonForm::finishBuild()
{
    Button1->setEnabled(true);
    StatusPanel0->setText(BuildOutcomeText(TrackBuild.outcome(), MapViewport.Mode != MapMode::None));
    TrackCommands->buildFinished();
    if (m_closeAfterBuild) {
        m_closeAfterBuild = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TKVPolygonForm::finishMapOpening()
{
    if (m_closeAfterMapOpening) {
        m_closeAfterMapOpening = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TKVPolygonForm::Button1Click()
{
    if (TrackBuild.running())
        return;
    Button1->setEnabled(false);
    // Dropping the list only releases this window's hold on the old tracks:
    // a render still drawing them keeps its own.
    TrackList.clear();
    try {
        TrackBuild.BuildTracks(TrackList, cblCarsList, DateBegin, TimeBegin, DateEnd, TimeEnd);
    } catch (...) {
        finishBuild();
        throw;
    }
    finishBuild();
    RequestMapRedraw(true);
}
