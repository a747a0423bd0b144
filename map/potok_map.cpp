#include "map/potok_map.h"

#include "map/engine_binding.h"
#include "map/map_projectors.h"
#include "map/moved_picture.h"
#include "map/render_state.h"
#include "map/tile_fetch.h"
#include "map/vector_map_view.h"
#include "render/hit_grid.h"
#include "render/marker_overlay.h"
#include "render/track_overlay.h"
#include "render/track_raster.h"

#include <cmath>
#include <cstring>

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
    , StartedWhileDragging(MapViewport.Dragging)
    , View(MapViewport)
    , ShowMarkers(showMarkers)
    , MarkerFlags(markerFlags)
    , Glyphs(std::move(glyphs))
    , Tracks(TrackList)
    , Events(EventLists)
    , PreviousScreen(ScreenBitmap)
    , PreviousMapLayer(MapLayerBitmap)
    , PreviousScreenView(ScreenView)
    , PreviousMapLayerView(MapLayerView)
    , PreviousContent(ScreenContent)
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

void PotokMap::LoadMapLayer()
{
    Synchronize([this] { CopyPicture(MapLayerBitmap, Bitmap); });
}

void PotokMap::CopyToScreen()
{
    // Only whole pictures reach the screen: until then the window moves the
    // last one with the view.
    Synchronize([this] {
        CopyPicture(Bitmap, ScreenBitmap);
        ScreenView = View;
        ScreenContent.Whole = !Terminated();
        ScreenContent.Approximate = Approximate;
        ScreenContent.Tracks = Tracks;
        ScreenContent.ShowMarkers = ShowMarkers;
        ScreenContent.MarkerFlags = MarkerFlags;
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
    // A drag step's grid would be stale before the hand rests; the render
    // after the release hands over the grid of the resting view.
    if (!Terminated() && !StartedWhileDragging)
        HandOverHitGrid();
    Bitmap = QImage();
    MapBitmap = QImage();
    ShowRenderStatus(UpdatedText);
}

void PotokMap::VectorBranch()
{
    const TKartovexEngine &engine = MapEngines.Kartovex;
    if (!KeepMap && DrawMovedStrips()) {
        if (!Terminated()) {
            Synchronize([this] {
                CopyPicture(MapBitmap, MapLayerBitmap);
                MapLayerView = View;
            });
            CopyToScreen();
            Present();
        }
        return;
    }
    if (!KeepMap) {
        if (engine.Loaded) {
            engine.SetParameters(View.MapHandle, EngineOffset(View.DeltaxMouse), EngineOffset(View.DeltayMouse),
                                 View.PixelNaMetr, MapViewport.IzmenjaemiiMp.address(), View.ScaleFactor, View.Type3D);
            const EngineBitmap target = engineTarget();
            engine.DrawMap(View.MapHandle, &target, 0, 0, nullptr, reinterpret_cast<const int32_t *>(&m_terminated));
        }
        CopyToMapLayer();
    } else {
        LoadMapLayer();
    }
    if (!Tracks.isEmpty() && !Terminated()) {
        DrawTracks(false);
        if (ShowMarkers && !Terminated())
            DrawMarkers();
    }
    if (!Terminated()) {
        CopyToScreen();
        Present();
    }
}

bool PotokMap::DrawMovedStrips()
{
    // Only while the hand drags, at the same scale and level, over a whole
    // picture of the same tracks and markers: then the picture moves by whole
    // pixels and the engine draws only what comes into view.
    const TKartovexEngine &engine = MapEngines.Kartovex;
    if (!View.Dragging || !engine.Loaded || !PreviousContent.Whole || PreviousContent.Tracks != Tracks ||
        PreviousContent.ShowMarkers != ShowMarkers || PreviousContent.MarkerFlags != MarkerFlags)
        return false;
    if (PreviousScreen.size() != Bitmap.size() || PreviousMapLayer.size() != Bitmap.size() ||
        PreviousScreenView.IzmenjaemiiMp != View.IzmenjaemiiMp || PreviousScreenView.ScaleFactor != View.ScaleFactor ||
        PreviousMapLayerView.DeltaxMouse != PreviousScreenView.DeltaxMouse ||
        PreviousMapLayerView.DeltayMouse != PreviousScreenView.DeltayMouse ||
        PreviousMapLayerView.PixelNaMetr != PreviousScreenView.PixelNaMetr)
        return false;
    const std::optional<TPictureShift> shift = PictureShift(PreviousScreenView, View);
    if (!shift || shift->scale != 1.0)
        return false;
    // The engine's offset is the truncated one: the picture moves by the
    // difference of the truncated offsets, which must be all there is.
    const double dx = double(EngineOffset(View.DeltaxMouse)) - EngineOffset(PreviousScreenView.DeltaxMouse);
    const double dy = double(EngineOffset(View.DeltayMouse)) - EngineOffset(PreviousScreenView.DeltayMouse);
    if (dx != shift->dx || dy != shift->dy || (dx == 0 && dy == 0))
        return false;
    const int w = Bitmap.width(), h = Bitmap.height();
    if (std::fabs(dx) >= w / 2 || std::fabs(dy) >= h / 2)
        return false;
    const int mx = int(dx), my = int(dy);

    // Rows copied in place; the strips left over are drawn whole below.
    auto moved = [&](const QImage &from) {
        QImage to(w, h, MapBitmapFormat);
        const int fromX = std::max(0, -mx), toX = std::max(0, mx), width = w - std::abs(mx);
        for (int y = std::max(0, my); y < std::min(h, h + my); ++y)
            std::memcpy(to.scanLine(y) + 4 * toX, from.constScanLine(y - my) + 4 * fromX, std::size_t(width) * 4);
        return to;
    };
    MapBitmap = moved(PreviousMapLayer);
    Bitmap = moved(PreviousScreen);
    Approximate = true;

    // The strips uncovered: a column the full height, then a row across the
    // rest.
    QList<QRect> strips;
    if (mx > 0)
        strips.append(QRect(0, 0, mx, h));
    else if (mx < 0)
        strips.append(QRect(w + mx, 0, -mx, h));
    const int restLeft = mx > 0 ? mx : 0, restWidth = w - std::abs(mx);
    if (my > 0)
        strips.append(QRect(restLeft, 0, restWidth, my));
    else if (my < 0)
        strips.append(QRect(restLeft, h + my, restWidth, -my));
    for (const QRect &strip : std::as_const(strips)) {
        if (Terminated())
            break;
        DrawStrip(strip);
    }
    return true;
}

void PotokMap::DrawStrip(const QRect &strip)
{
    const TKartovexEngine &engine = MapEngines.Kartovex;
    // The map: the engine's own view shifted to the strip's corner.
    const int32_t offsetX =
        int32_t(std::clamp<int64_t>(int64_t(EngineOffset(View.DeltaxMouse)) - strip.x(), INT32_MIN, INT32_MAX));
    const int32_t offsetY =
        int32_t(std::clamp<int64_t>(int64_t(EngineOffset(View.DeltayMouse)) - strip.y(), INT32_MIN, INT32_MAX));
    engine.SetParameters(View.MapHandle, offsetX, offsetY, View.PixelNaMetr, MapViewport.IzmenjaemiiMp.address(),
                         View.ScaleFactor, View.Type3D);
    uchar *mapCorner = MapBitmap.bits() + strip.y() * MapBitmap.bytesPerLine() + strip.x() * 4;
    const EngineBitmap target{mapCorner, strip.width(), strip.height(), int32_t(MapBitmap.bytesPerLine())};
    engine.DrawMap(View.MapHandle, &target, 0, 0, nullptr, reinterpret_cast<const int32_t *>(&m_terminated));
    engine.SetParameters(View.MapHandle, EngineOffset(View.DeltaxMouse), EngineOffset(View.DeltayMouse),
                         View.PixelNaMetr, MapViewport.IzmenjaemiiMp.address(), View.ScaleFactor, View.Type3D);
    {
        QPainter painter(&Bitmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(strip.topLeft(), MapBitmap, strip);
    }
    if (Terminated() || Tracks.isEmpty())
        return;

    const std::unique_ptr<TrackProjector> projector = MakeTrackProjector(View);
    if (!projector || !DrawTracksInStrip(Bitmap, strip, Tracks, *projector, m_terminated, TrackColours))
        return;
    if (ShowMarkers && !Terminated())
        DrawMarkers(strip);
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

    if (!KeepMap)
        CopyToMapLayer();
    else
        LoadMapLayer();
    if (!Tracks.isEmpty() && !Terminated())
        DrawTracks(anyMissing);
    if (!Terminated() && (Tracks.isEmpty() || !LastPassStoppedShort)) {
        CopyToScreen();
        Present();
    }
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
            DrawTrackOverlay(false);
        if (ShowMarkers && !Terminated())
            DrawMarkers();
        if (!Terminated()) {
            CopyToScreen();
            Present();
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
        if (HasVertices && !Terminated())
            DrawTrackOverlay(true);
        if (!Terminated() && (!HasVertices || !LastPassStoppedShort)) {
            CopyToScreen();
            Present();
        }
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
    if (TrackColours.size() == size_t(Tracks.size()))
        ProjectTracksApart(*projector);
    else
        ProjectTracks(Tracks, *projector, View.ViewWidth, View.ViewHeight, m_terminated, MapViewport.Dragging.atomic(),
                      Vertices);
    DrawTrackOverlay(budgeted);
}

void PotokMap::ProjectTracksApart(const TrackProjector &projector)
{
    // One polyline a track, joined into Vertices, so that each track's line
    // can be drawn with its own pen.
    Vertices.clear();
    TrackStarts.clear();
    std::vector<TPixelDrawTrack> one;
    for (const auto &track : Tracks) {
        TrackStarts.push_back(Vertices.size());
        const bool complete = ProjectTracks(TTrackList{track}, projector, View.ViewWidth, View.ViewHeight, m_terminated,
                                            MapViewport.Dragging.atomic(), one);
        Vertices.insert(Vertices.end(), one.begin(), one.end());
        if (!complete)
            break;
    }
    TrackStarts.resize(size_t(Tracks.size()), Vertices.size());
}

size_t PotokMap::DrawLinePass(const TrackPen &pen, const std::atomic<bool> *allowed)
{
    if (TrackStarts.empty() || TrackColours.size() != TrackStarts.size())
        return DrawTrackPass(Bitmap, Vertices, pen, m_terminated, allowed);
    for (size_t t = 0; t < TrackStarts.size(); ++t) {
        const size_t begin = TrackStarts[t];
        const size_t end = t + 1 < TrackStarts.size() ? TrackStarts[t + 1] : Vertices.size();
        const TrackPen own{pen.width, TrackColours[t]};
        const size_t drawn =
            DrawTrackPass(Bitmap, std::span(Vertices).subspan(begin, end - begin), own, m_terminated, allowed);
        if (begin + drawn < end)
            return begin + drawn;
    }
    return Vertices.size();
}

void PotokMap::DrawTrackOverlay(bool budgeted)
{
    // All outlines before any line, so no track's edge covers another's line.
    for (const bool outline : {true, false}) {
        if (Terminated())
            return;
        if (budgeted)
            Synchronize([] { AllowTrackDraw(); });
        else
            TrackDrawAllowed = true;
        const std::atomic<bool> *allowed = budgeted ? &TrackDrawAllowed : nullptr;
        const size_t end = outline ? DrawTrackPass(Bitmap, Vertices, TrackOutlinePen, m_terminated, allowed)
                                   : DrawLinePass(TrackLinePen, allowed);
        LastPassStoppedShort = end < Vertices.size();
    }
}

void PotokMap::HandOverHitGrid()
{
    // Built once the picture is complete, from the same data and pixels, and
    // handed over with it; a run without tracks hands over none.
    std::shared_ptr<THitGrid> grid;
    const std::unique_ptr<TrackProjector> projector = MakeTrackProjector(View);
    if (!Tracks.isEmpty() && projector) {
        grid = std::make_shared<THitGrid>(View.ViewWidth, View.ViewHeight);
        if (!grid->addTracks(Tracks, *projector, m_terminated))
            return;
        if (ShowMarkers) {
            const GeoToPixel toPixel = [this](double lon, double lat, double &x, double &y) {
                return GeoToScreen(View, lon, lat, x, y);
            };
            if (!grid->addMarkers(Events, MarkerFlags, toPixel, m_terminated))
                return;
        }
    }
    Synchronize([this, &grid] {
        ScreenHitGrid = std::move(grid);
        HitGridView = View;
    });
}

void PotokMap::DrawMarkers(const QRect &clip)
{
    // The event lists and glyphs are this render's own copies, so the markers
    // are drawn here rather than on the window's thread.
    QPainter painter(&Bitmap);
    if (!clip.isNull())
        painter.setClipRect(clip);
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
