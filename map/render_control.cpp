#include "map/render_control.h"

#include "map/engine_binding.h"
#include "map/map_viewport.h"
#include "map/moved_picture.h"
#include "map/potok_map.h"
#include "map/render_state.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

TMapWindow *MapWindow = nullptr;
bool ClosingRequested = false;
bool StartWindowOpen = true;
std::atomic<bool> TrackDrawAllowed{true};
int RenderRunCount = 0;

void RequestMapRedraw(bool keepMap)
{
    // Tiles at hand for the new view at once, under the moved picture: no
    // background strip shows at the edges while the render runs.
    if (MapViewport.Mode == MapMode::Tile && !keepMap)
        QuickTileRedraw();
    if (!ActiveRender) {
        StartRender(keepMap);
        return;
    }
    ActiveRender->PendingKeepMap = keepMap;
    ActiveRender->RestartRequested = true;
    if (StartWindowOpen)
        return;
    ActiveRender->Terminate();
}

void StartRender(bool keepMap)
{
    // Once the window is closing nothing new is drawn.
    if (!MapWindow || ClosingRequested)
        return;
    StartWindowOpen = true;
    MapWindow->StartWindowTimer()->start();
    ++RenderRunCount;
    auto *render =
        new PotokMap(keepMap, MapWindow->MarkersShown(), MapWindow->MarkerChoice(), MapWindow->MarkerGlyphs());
    render->TrackColours = MapWindow->TrackLineColours();
    ActiveRender = render;
    QObject::connect(
        render, &QThread::finished, qApp,
        [guard = QPointer<PotokMap>(render)] {
            if (guard)
                RenderEnded(guard);
        },
        Qt::QueuedConnection);
    render->start(QThread::NormalPriority);
}

void Timer1Timer()
{
    if (MapWindow)
        MapWindow->StartWindowTimer()->stop();
    StartWindowOpen = false;
    if (ActiveRender)
        ActiveRender->CloseStartWindow();
    if (ActiveRender && ActiveRender->RestartRequested)
        ActiveRender->Terminate();
}

void RenderEnded(PotokMap *render)
{
    // run() has returned; nothing the thread still does can wait for us.
    render->wait();
    const bool restart = render->RestartRequested;
    const bool pendingKeepMap = render->PendingKeepMap;
    delete render;
    if (ActiveRender != render)
        return; // already forgotten by a teardown
    if (MapWindow)
        MapWindow->StartWindowTimer()->stop();
    StartWindowOpen = true;
    if (ClosingRequested) {
        ActiveRender = nullptr;
        if (MapWindow)
            MapWindow->CloseAgain();
        return;
    }
    if (restart) {
        ActiveRender = nullptr;
        StartRender(pendingKeepMap);
        return;
    }
    if (MapWindow)
        MapWindow->MapArea()->update();
    ActiveRender = nullptr;
}

void QuickTileRedraw()
{
    const TMapViewport &v = MapViewport;
    if (!MapEngines.Tilnova.Loaded || MapLayerBitmap.isNull())
        return;
    FreeQuickTileLists();
    EngineBitmap target{MapLayerBitmap.bits(), MapLayerBitmap.width(), MapLayerBitmap.height(),
                        static_cast<int32_t>(MapLayerBitmap.bytesPerLine())};
    int32_t unread = 0;
    const int32_t noStop = 0;
    MapEngines.Tilnova.DrawFromCashe(&target, v.DeltaXMouseGe, v.DeltaYMouseGe, v.ViewWidth, v.ViewHeight, v.Zoom, 1,
                                     v.ActiveTileSource, 0, 0, &QuickTileLists[0], &QuickTileLists[1], &unread, nullptr,
                                     &noStop);
    // The tiles at hand fill what the last whole picture, moved, leaves
    // uncovered; the picture itself (with its tracks) stays until the render
    // replaces it.
    MapLayerView = MapViewport;
    if (MapWindow)
        MapWindow->MapArea()->update();
}

void PaintBox1Paint(QPainter &painter, int areaWidth, int areaHeight)
{
    if (MapLayerBitmap.isNull() || ScreenBitmap.isNull()) {
        painter.fillRect(0, 0, areaWidth, areaHeight, QColor::fromRgb(MapBackgroundColour));
        return;
    }
    if (MapLayerBitmap.width() != areaWidth || MapLayerBitmap.height() != areaHeight) {
        MapViewport.ViewWidth = areaWidth;
        MapViewport.ViewHeight = areaHeight;
        ResizeMapBitmaps(areaWidth, areaHeight);
        FitView();
        RequestMapRedraw(false);
    }
    // Until a render for the current view is done, the last picture follows
    // the view; whatever it leaves uncovered is background.
    DrawMovedPicture(painter, ScreenBitmap, ScreenView, MapViewport, areaWidth, areaHeight, &MapLayerBitmap,
                     &MapLayerView);
}

void MapDragEnded()
{
    // Strips drawn during the drag may place labels unlike a full render.
    if (ScreenContent.Approximate || (ActiveRender && ActiveRender->StartedWhileDragging))
        RequestMapRedraw(false);
}

void AllowTrackDraw()
{
    TrackDrawAllowed = true;
    QTimer *timer = MapWindow ? MapWindow->TrackBudgetTimer() : nullptr;
    if (timer && !timer->isActive())
        timer->start();
}

void Timer2Timer()
{
    TrackDrawAllowed = false;
    if (MapWindow)
        MapWindow->TrackBudgetTimer()->stop();
}

bool StopRenderForClose()
{
    if (!ActiveRender)
        return false;
    ActiveRender->RestartRequested = false;
    ActiveRender->Terminate();
    return true;
}

void StopRenderAndWait()
{
    const QPointer<PotokMap> render = ActiveRender;
    if (!render)
        return;
    ActiveRender = nullptr; // RenderEnded, if it runs meanwhile, only frees it
    render->RestartRequested = false;
    render->Terminate();
    // Its blocking calls into this thread must still be served.
    while (render && !render->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (render) {
        render->wait();
        delete render.data();
    }
}
