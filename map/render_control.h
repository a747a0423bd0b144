#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class PotokMap;
class QPainter;
class QTimer;
class QWidget;

constexpr int MarkerListCount = 16;
using TMarkerFlags = std::array<bool, MarkerListCount>;

// What a render needs of the window: the map area, the status bar, the two
// timers and the marker choice. Implemented by the main window.
class TMapWindow {
public:
    virtual ~TMapWindow() = default;
    virtual QWidget *MapArea() = 0;
    // Panel 0: downloads; panel 1: the render.
    virtual void ShowStatus(int panel, const QString &text) = 0;
    virtual QString StatusText(int panel) const = 0;
    virtual QTimer *StartWindowTimer() = 0; // keeps a new render from being interrupted
    virtual QTimer *TrackBudgetTimer() = 0; // ends a budgeted track pass
    virtual bool MarkersShown() const = 0;
    // In the order of the event lists; glyphs indexed by picture number.
    virtual TMarkerFlags MarkerChoice() const = 0;
    virtual QList<QImage> MarkerGlyphs() const = 0;
    // One line colour a track, in TrackList order; empty: every track red.
    virtual std::vector<uint32_t> TrackLineColours() const { return {}; }
    virtual void CloseAgain() = 0;
};

extern TMapWindow *MapWindow;

// Set by the window's first close request; the render's end handler then
// asks the window to close again instead of rendering anew.
extern bool ClosingRequested;

// True from a render's start until the start window timer fires.
extern bool StartWindowOpen;
// While false, a budgeted track pass stops drawing.
extern std::atomic<bool> TrackDrawAllowed;
// Renders started since the program began.
extern int RenderRunCount;

// The single redraw entry: starts a render, or has the running one stop and
// start again (requests in its first 100 ms are collected into one restart).
void RequestMapRedraw(bool keepMap);
void StartRender(bool keepMap);
void Timer1Timer();
void RenderEnded(PotokMap *render);
// Tile mode: the current view from the tile cache at once, without tracks.
void QuickTileRedraw();
// The map area's paint handler.
void PaintBox1Paint(QPainter &painter, int areaWidth, int areaHeight);
// The hand let go of the map: a picture pieced together while dragging is
// replaced by a full render.
void MapDragEnded();
void AllowTrackDraw();
void Timer2Timer();

// The close protocol: with a render running, it is told to stop without a
// restart and true is returned (the close waits for RenderEnded).
bool StopRenderForClose();
// Teardown without a close request (the window destroyed): stops the render
// and waits for it while still serving its calls to this thread.
void StopRenderAndWait();
