#pragma once

#include <QList>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class TTrackLevels;

// One vehicle's track of the last build. Coords points into the block of
// doubles the tracking server delivered (five per point: the 2nd and 3rd of
// each five are longitude and latitude); Owner keeps that block alive and
// unchanged for as long as anyone holds the record.
struct TTrackArray {
    const double *Coords = nullptr;
    int32_t Count = 0;
    int32_t ItemIndex = -1;
    std::shared_ptr<const void> Owner;
    // Coarser copies for small scales, built from the immutable points on the
    // first render that needs them (see track_levels.h).
    mutable std::mutex LevelsLock;
    mutable std::shared_ptr<const TTrackLevels> Levels;
};

// An event position: x longitude, y latitude, in degrees.
struct TPointDouble {
    double x = 0.0;
    double y = 0.0;
};

// The tracks of the last build, in vehicle-list order. A render run takes a
// copy of this list: the records it shares stay valid after a rebuild.
using TTrackList = QList<std::shared_ptr<const TTrackArray>>;

constexpr int EventListCount = 16;
using TEventLists = std::array<QList<TPointDouble>, EventListCount>;

extern TTrackList TrackList;
extern TEventLists EventLists;

void CreateTrackData();
void ClearEventLists();
void FreeTrackData();
