// What lies under a pixel of a finished map picture: the nearest track point
// within a few pixels and the event marker drawn on top there.
//
// Built on the render thread next to the picture, from the same immutable
// track and event data and the same projection, then handed to the window
// read-only. One cell a pixel holding the last point drawn there, so a
// question looks at a fixed 13 × 13 (tracks) or 24 × 24 (markers) block of
// cells however many points the tracks hold; memory is bounded by the view.
#pragma once

#include "render/marker_overlay.h"
#include "render/track_projection.h"
#include "tracks/track_data.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

struct TTrackHit {
    int track = -1; // index into tracks()
    int32_t point = -1; // point k of that track (its five doubles start at 5 k)
    explicit operator bool() const { return track >= 0; }
};

struct TMarkerHit {
    int list = -1; // index into events()
    int32_t index = -1;
    explicit operator bool() const { return list >= 0; }
};

class THitGrid {
public:
    // Track points count within this distance of the pointer (inclusive).
    static constexpr int HitRadius = 6;

    THitGrid(int32_t viewWidth, int32_t viewHeight);

    // Records the points of the tracks that lie on the view or within the
    // hit radius of it, in drawing order. False when stop ended it early.
    bool addTracks(const TTrackList &tracks, const TrackProjector &projector, const std::atomic<int32_t> &stop);

    // Records the events of the switched-on lists whose glyph the picture
    // shows, in drawing order, with the same pixels as the drawing.
    bool addMarkers(const TEventLists &events, const std::array<bool, EventListCount> &shown, const GeoToPixel &toPixel,
                    const std::atomic<int32_t> &stop);

    // The nearest recorded point within HitRadius of (x, y); of points at
    // the same distance the one drawn last (on top) wins.
    TTrackHit trackAt(int32_t x, int32_t y) const;
    // The event whose glyph covers (x, y), the one drawn last where several do.
    TMarkerHit markerAt(int32_t x, int32_t y) const;

    const TTrackList &tracks() const { return m_tracks; }
    const TEventLists &events() const { return m_events; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }

private:
    int32_t m_width;
    int32_t m_height;
    int32_t m_pointStride; // cells per row of m_points
    std::vector<uint32_t> m_points; // 0: none, else 1 + the point's number over all tracks
    std::vector<int64_t> m_trackStarts; // the number of each track's first point
    std::vector<uint32_t> m_markers; // 0: none, else 1 + the event's number over all lists; (w + 1) × (h + 1)
    std::array<int64_t, EventListCount> m_listStarts{};
    TTrackList m_tracks;
    TEventLists m_events;
};
