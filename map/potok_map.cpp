#include "map/potok_map.h"

#include "map/engine_binding.h"
#include "map/map_projectors.h"
#include "map/render_state.h"
#include "map/tile_fetch.h"
#include "map/vector_map_view.h"
#include "render/marker_overlay.h"
#include "render/track_raster.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const QString UpdatingText = QStringLiteral("Обновляю карту");
const QString UpdatedText = QStringLiteral("Обновление выполнено");

// Window's thread only (the status steps): the download progress shown last,
// and the failure told last in panel 0.
struct TileProgressKey {
    int32_t source = 0;
    int32_t zoom = 0;
    int32_t centreX = 0;
    int32_t centreY = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const TileProgressKey &) const = default;
};
struct {
    TileProgressKey key;
    int percent = 0;
} ShownProgress;
QString ShownTileFailure;

} // namespace

PotokMap::PotokMap(bool keepMap, bool showMarkers, const TMarkerFlags &markerFlags, QList<QImage> glyphs)
    : KeepMap(keepMap)
    , View(MapViewport)
    , ShowMarkers(showMarkers)
    , MarkerFlags(markerFlags)
    , Glyphs(std::move(glyphs))
    , Tracks(TrackList)
    , Events(EventLists)
{
}

PotokMap::~PotokMap()
{
    tileRequestListClear(&Tiles);
}

void PotokMap::Synchronize(const std::function<void()> &step)
{
    // A blocking queued call, with the hand-over on a standard mutex so that
    // ThreadSanitizer sees the order (Qt's own locks are invisible to it).
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            step();
            const std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    finished.wait(lock, [&done] { return done; });
}

EngineBitmap PotokMap::engineTarget()
{
    return EngineBitmap{Bitmap.bits(), Bitmap.width(), Bitmap.height(), static_cast<int32_t>(Bitmap.bytesPerLine())};
}

void PotokMap::CopyToMapLayer()
{
    Synchronize([this] {
        CopyPicture(Bitmap, MapLayerBitmap);
        MapLayerView = View;
    });
}

void PotokMap::PresentMapLayer()
{
    Synchronize([this] {
        CopyPicture(MapLayerBitmap, ScreenBitmap);
        ScreenView = MapLayerView;
        if (MapWindow)
            MapWindow->MapArea()->update();
    });
}

void PotokMap::LoadMapLayer()
{
    Synchronize([this] { CopyPicture(MapLayerBitmap, Bitmap); });
}

void PotokMap::CopyToScreen()
{
    Synchronize([this] {
        CopyPicture(Bitmap, ScreenBitmap);
        ScreenView = View;
    });
}

void PotokMap::MapLayerToScreen()
{
    Synchronize([this] {
        CopyPicture(MapLayerBitmap, ScreenBitmap);
        ScreenView = MapLayerView;
    });
}

void PotokMap::Present()
{
    Synchronize([] {
        if (MapWindow)
            MapWindow->MapArea()->update();
    });
}

void PotokMap::ShowDownloadStatus(const QString &text)
{
    Synchronize([&text] {
        if (MapWindow)
            MapWindow->ShowStatus(0, text);
    });
}

void PotokMap::ShowRenderStatus(const QString &text)
{
    Synchronize([&text] {
        if (MapWindow)
            MapWindow->ShowStatus(1, text);
    });
}

void PotokMap::run()
{
    ShowRenderStatus(UpdatingText);
    Bitmap = QImage(qMax(View.ViewWidth, 1), qMax(View.ViewHeight, 1), MapBitmapFormat);
    Bitmap.fill(MapBackgroundColour);
    HasVertices = false;
    if (View.Mode == MapMode::Vector)
        VectorBranch();
    else if (View.Mode == MapMode::Tile)
        TileBranch();
    Bitmap = QImage();
    ShowRenderStatus(UpdatedText);
}

void PotokMap::VectorBranch()
{
    const TKartovexEngine &engine = MapEngines.Kartovex;
    if (!KeepMap) {
        if (engine.Loaded) {
            engine.SetParameters(View.MapHandle, EngineOffset(View.DeltaxMouse), EngineOffset(View.DeltayMouse),
                                 View.PixelNaMetr, MapViewport.IzmenjaemiiMp.address(), View.ScaleFactor, View.Type3D);
            const EngineBitmap target = engineTarget();
            engine.DrawMap(View.MapHandle, &target, 0, 0, nullptr, reinterpret_cast<const int32_t *>(&m_terminated));
        }
        CopyToMapLayer();
        PresentMapLayer();
    } else {
        LoadMapLayer();
        CopyToScreen();
    }
    if (!Tracks.isEmpty() && !Terminated()) {
        DrawTracks(false);
        if (ShowMarkers && !Terminated()) {
            DrawMarkers();
            CopyToScreen();
        }
    }
}

void PotokMap::TileDraw()
{
    // The engine draws from its cache on any thread; the picture is this
    // render's own, so the window's thread need not wait for the decoding.
    const TTilnovaEngine &engine = MapEngines.Tilnova;
    TileRequestList fresh{};
    if (engine.Loaded) {
        const EngineBitmap target = engineTarget();
        int32_t unread = 0;
        engine.DrawFromCashe(&target, View.DeltaXMouseGe, View.DeltaYMouseGe, View.ViewWidth, View.ViewHeight,
                             View.Zoom, 0, View.ActiveTileSource, 0, 0, &Tiles, &fresh, &unread, nullptr,
                             reinterpret_cast<const int32_t *>(&m_terminated));
    }
    tileRequestListClear(&Tiles);
    Tiles = fresh;
}

void PotokMap::TileBranch()
{
    TileDraw();
    const int32_t total = Tiles.count;
    int32_t missing = 0;
    for (int32_t i = 0; i < total && !Terminated(); ++i) {
        if (Tiles.items[i]->done == 0)
            ++missing;
    }
    const bool anyMissing = missing > 0;

    if (!KeepMap) {
        CopyToMapLayer();
        PresentMapLayer();
    } else {
        LoadMapLayer();
        CopyToScreen();
    }
    if (!Tracks.isEmpty() && !Terminated())
        DrawTracks(anyMissing);
    if (anyMissing)
        ShowDownloadStatus(TileDownloadingText());

    // The requests being fetched stay this render's own until the fetch has
    // ended; the redraws below give Tiles new lists.
    TileRequestList fetching = Tiles;
    Tiles = TileRequestList{};
    TileDownloadTally tally(missing, total);
    if (anyMissing)
        WaitForStartWindow();
    if (anyMissing && !Terminated())
        FetchMissingTiles(fetching, tally);
    tileRequestListClear(&fetching);
    if (!Terminated()) {
        if (anyMissing)
            ShowDownloadOutcome(tally.finalText(), tally.allArrived());
        else
            ShowDownloadOutcome(QString(), true);
    }
    tileRequestListClear(&Tiles);

    if (HasVertices && !Terminated()) {
        if (LastPassStoppedShort)
            DrawTrackOverlay(false, true);
        if (ShowMarkers && !Terminated()) {
            DrawMarkers();
            CopyToScreen();
        }
    }
}

void PotokMap::WaitForStartWindow()
{
    // The window's timer ends it after 100 ms; should its event come late,
    // the downloads begin all the same after a second.
    constexpr auto poll = std::chrono::milliseconds(5);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!m_startWindowClosed.load(std::memory_order_relaxed) && !Terminated() &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(poll);
}

void PotokMap::FetchMissingTiles(const TileRequestList &list, TileDownloadTally &tally)
{
    const TTilnovaEngine &engine = MapEngines.Tilnova;
    std::vector<const TileRequest *> wanted;
    for (int32_t i = 0; i < list.count; ++i) {
        if (list.items[i]->done == 0)
            wanted.push_back(list.items[i]);
    }
    const int workers = engine.ParallelDownloads ? engine.ParallelDownloads(View.ActiveTileSource) : 1;
    const int32_t *stopFlag = reinterpret_cast<const int32_t *>(&m_terminated);
    ParallelTileFetch fetch(std::move(wanted), workers, m_terminated, [&](const TileRequest &tile) {
        return engine.DownloadToCashe(tile.block, View.ActiveTileSource, View.Zoom, tile.value1, tile.value2, stopFlag);
    });
    // Tiles that come together are drawn together: one redraw for each batch.
    for (std::vector<ParallelTileFetch::Result> results = fetch.take(); !results.empty(); results = fetch.take()) {
        bool arrived = false;
        for (const ParallelTileFetch::Result &result : results) {
            tally.add(result.status);
            arrived = arrived || ClassifyTileResult(result.status) == TileFailure::None;
            ShowDownloadProgress(tally.percent());
        }
        if (Terminated() || !arrived)
            continue;
        TileDraw();
        CopyToMapLayer();
        MapLayerToScreen();
        if (HasVertices && !Terminated())
            DrawTrackOverlay(true, false);
        CopyToScreen();
        Present();
    }
}

void PotokMap::ShowDownloadProgress(int percent)
{
    const TileProgressKey key{View.ActiveTileSource, View.Zoom,      View.DeltaXMouseGe,
                              View.DeltaYMouseGe,    View.ViewWidth, View.ViewHeight};
    Synchronize([&] {
        // A render that restarts on the same view carries on from what the
        // one before it showed, rather than counting from nothing again.
        if (key != ShownProgress.key)
            ShownProgress = {key, 0};
        ShownProgress.percent = qMax(ShownProgress.percent, percent);
        if (MapWindow)
            MapWindow->ShowStatus(0, TileDownloadingText() + QStringLiteral(" - %1%").arg(ShownProgress.percent));
    });
}

void PotokMap::ShowDownloadOutcome(const QString &text, bool complete)
{
    Synchronize([&] {
        ShownProgress = {}; // the next render counts afresh
        if (!MapWindow)
            return;
        if (!text.isEmpty()) {
            MapWindow->ShowStatus(0, text);
            ShownTileFailure = complete ? QString() : text;
        } else if (!ShownTileFailure.isEmpty()) {
            // Nothing was missing this time: a failure told before, if it
            // still stands in the panel, no longer holds.
            if (MapWindow->StatusText(0) == ShownTileFailure)
                MapWindow->ShowStatus(0, QString());
            ShownTileFailure.clear();
        }
    });
}

void PotokMap::DrawTracks(bool budgeted)
{
    const std::unique_ptr<TrackProjector> projector = MakeTrackProjector(View);
    if (!projector)
        return;
    HasVertices = true;
    ProjectTracks(Tracks, *projector, View.ViewWidth, View.ViewHeight, m_terminated, MapViewport.Dragging.atomic(),
                  Vertices);
    DrawTrackOverlay(budgeted, true);
}

void PotokMap::DrawTrackOverlay(bool budgeted, bool copyAfterEachPass)
{
    // All outlines before any line, so no track's edge covers another's line.
    for (const TrackPen &pen : {TrackOutlinePen, TrackLinePen}) {
        if (Terminated())
            return;
        if (budgeted)
            Synchronize([] { AllowTrackDraw(); });
        else
            TrackDrawAllowed = true;
        const size_t end = DrawTrackPass(Bitmap, Vertices, pen, m_terminated, budgeted ? &TrackDrawAllowed : nullptr);
        LastPassStoppedShort = end < Vertices.size();
        if (copyAfterEachPass)
            CopyToScreen();
    }
}

void PotokMap::DrawMarkers()
{
    // The event lists and glyphs are this render's own copies, so the markers
    // are drawn here rather than on the window's thread.
    QPainter painter(&Bitmap);
    const GeoToPixel toPixel = [this](double lon, double lat, double &x, double &y) {
        return GeoToScreen(View, lon, lat, x, y);
    };
    for (int list = 0; list < EventListCount && !Terminated(); ++list) {
        const int glyph = MarkerGlyphOfList[list];
        if (MarkerFlags[list] && glyph < Glyphs.size())
            DrawMarkerList(painter, Events[list], m_terminated, Glyphs.at(glyph), View.ViewWidth, View.ViewHeight,
                           toPixel);
    }
}
