#pragma once

#include <QList>

#include <array>
#include <cstdint>
#include <limits>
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

// An event: where it started (x longitude, y latitude, in degrees), whose
// it is and when. Times are unix seconds (UTC); NaN when the server could
// not tell.
struct TPointDouble {
    double x = 0.0;
    double y = 0.0;
    int32_t ItemIndex = -1; // the vehicle's item in the list, as TTrackArray's
    double StartTime = std::numeric_limits<double>::quiet_NaN();
    double EndTime = std::numeric_limits<double>::quiet_NaN();
    double MaxSpeed = std::numeric_limits<double>::quiet_NaN(); // km/h, speeding only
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
