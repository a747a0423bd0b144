#pragma once

#include "engines/engine_abi.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "map/render_state.h"
#include "render/track_projection.h"
#include "render/track_raster.h"
#include "tracks/track_data.h"

#include <QImage>
#include <QRect>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class TileDownloadTally;

// One render of the map area, on its own thread: the background (vector map
// or tiles, fetching missing tiles), the tracks and the markers, drawn into
// its own bitmap and handed to the window's thread after each stage.
//
// Everything it reads was copied when it was created (the view, the tracks,
// the event lists, the marker choice), except the stop flag, the window's
// Dragging and TrackDrawAllowed, which are atomic. It reaches the window's
// pictures, status bar and timers only through blocking queued calls; the
// window's thread never waits for it while it may be making one.
class PotokMap : public QThread {
    Q_OBJECT
public:
    PotokMap(bool keepMap, bool showMarkers, const TMarkerFlags &markerFlags, QList<QImage> glyphs);
    ~PotokMap() override;

    void Terminate() { m_terminated.store(1, std::memory_order_relaxed); }
    // The start window has passed: a request now stops this render at once,
    // so its downloads may begin (one begun earlier could be cut off by the
    // restart the window collects, and asked for again).
    void CloseStartWindow() { m_startWindowClosed.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return m_terminated.load(std::memory_order_relaxed) != 0; }

    // Window's thread only.
    bool RestartRequested = false;
    bool PendingKeepMap = false;
    const bool KeepMap;
    const bool StartedWhileDragging; // so it may piece its picture together from strips
    // Set before the run starts: one line colour a track, or none for red.
    std::vector<uint32_t> TrackColours;

protected:
    void run() override;

private:
    void VectorBranch();
    void TileBranch();
    void TileDraw();
    void FetchMissingTiles(const TileRequestList &list, TileDownloadTally &tally);
    void ShowDownloadProgress(int percent);
    void WaitForStartWindow();
    // complete: every tile arrived (or none was missing); an empty text only
    // withdraws a failure told before.
    void ShowDownloadOutcome(const QString &text, bool complete);
    void DrawTracks(bool budgeted);
    void ProjectTracksApart(const TrackProjector &projector);
    size_t DrawLinePass(const TrackPen &pen, const std::atomic<bool> *allowed);
    void DrawTrackOverlay(bool budgeted);
    // Within clip only, when one is given (a drag step's strip).
    void DrawMarkers(const QRect &clip = QRect());
    // A drag step: the last whole picture moved, with only the strips it
    // leaves uncovered drawn anew. False when it cannot serve this view.
    bool DrawMovedStrips();
    void DrawStrip(const QRect &strip);
    void HandOverHitGrid();

    // Blocking queued calls into the window's thread.
    void Synchronize(const std::function<void()> &step);
    void CopyToMapLayer();
    void LoadMapLayer();
    void CopyToScreen();
    void Present();
    void ShowDownloadStatus(const QString &text);
    void ShowRenderStatus(const QString &text);

    EngineBitmap engineTarget();

    std::atomic<int32_t> m_terminated{0};
    std::atomic<bool> m_startWindowClosed{false};
    const TMapViewport View; // the viewport when the render was created
    const bool ShowMarkers;
    const TMarkerFlags MarkerFlags;
    const QList<QImage> Glyphs;
    const TTrackList Tracks;
    const TEventLists Events;
    // The pictures the window showed when this render was created.
    const QImage PreviousScreen;
    const QImage PreviousMapLayer;
    const TMapViewport PreviousScreenView;
    const TMapViewport PreviousMapLayerView;
    const TScreenContent PreviousContent;

    QImage Bitmap;
    QImage MapBitmap; // the bare map of a drag step
    bool Approximate = false; // drawn in strips: labels may differ from a full render
    TileRequestList Tiles{};
    std::vector<TPixelDrawTrack> Vertices;
    std::vector<size_t> TrackStarts; // with TrackColours: where each track's vertices begin
    bool HasVertices = false;
    bool LastPassStoppedShort = false;
};
