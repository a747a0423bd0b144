#pragma once

#include "tracks/track_data.h"

#include <QList>
#include <QPointF>

// The smallest longitude/latitude box around a set of positions, in degrees.
struct TGeoBounds {
    double MinLon = 0.0;
    double MinLat = 0.0;
    double MaxLon = 0.0;
    double MaxLat = 0.0;
    bool Valid = false; // false: no usable position yet

    void add(double lon, double lat);
    double centreLon() const { return (MinLon + MaxLon) * 0.5; }
    double centreLat() const { return (MinLat + MaxLat) * 0.5; }
};

// A box and some positions inside it that stand for its shape: its corners,
// edge middles and centre, and up to a given number of the positions
// themselves, spread evenly (a map projection may bend the box's edges).
struct TGeoSample {
    TGeoBounds Bounds;
    QList<QPointF> Points; // longitude, latitude
};

// The box around every point of the tracks. Positions that are not numbers or
// lie outside -180..180, -90..90 are left out: they cannot be shown anyway.
TGeoBounds TrackListBounds(const TTrackList &tracks);
TGeoSample TrackListSample(const TTrackList &tracks, int maxPoints = 4096);
