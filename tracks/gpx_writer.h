#pragma once

#include "tracks/track_data.h"

#include <QList>
#include <QString>

class QIODevice;

// A built track with the name it is saved under (the vehicle's).
struct TGpxTrack {
    QString Name;
    std::shared_ptr<const TTrackArray> Track;
};

// Silence between two points after which the track starts a new segment:
// the tracking server's own limit for a loss of signal.
constexpr double GpxGapSeconds = 600.0;

// Writes the tracks as GPX 1.1: one trk per vehicle with its name, a trkseg
// for each stretch between gaps (a time step beyond gapSeconds, or
// backwards), and per point its position, UTC time, and speed (m/s) and
// course in Garmin's TrackPointExtension, which GPX 1.1 readers know.
// Points without a valid position or time are left out and end their
// segment. False when the device refused the data.
bool WriteGpx(QIODevice &out, const QList<TGpxTrack> &tracks, double gapSeconds = GpxGapSeconds);
