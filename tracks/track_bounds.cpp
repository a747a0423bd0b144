/*
 * Computes a longitude/latitude box over all tracks' points and, from it, a sample of positions.
 * Both walk the five-double point groups, read the second and third double of each, and drop
 * positions outside the valid ranges.
 */
#include "tracks/track_bounds.h"

#include <algorithm>

void TGeoBounds::add(double lon, double lat)
{
    // Written so that a NaN fails every comparison and is left out.
    if (!(lon >= -180.0 && lon <= 180.0 && lat >= -90.0 && lat <= 90.0))
        return;
    // The first usable point sets all four edges, so the zero defaults are never compared.
    if (!Valid) {
        MinLon = MaxLon = lon;
        MinLat = MaxLat = lat;
        Valid = true;
        return;
    }
    MinLon = std::min(MinLon, lon);
    MaxLon = std::max(MaxLon, lon);
    MinLat = std::min(MinLat, lat);
    MaxLat = std::max(MaxLat, lat);
}

TGeoBounds TrackListBounds(const TTrackList &tracks)
{
    TGeoBounds bounds;
    for (const auto &track : tracks) {
        if (!track || !track->Coords)
            continue;
        // Starting at 1 and stepping by 5 reads each point's longitude; i + 1 < Count keeps its
        // latitude inside the array.
        for (int64_t i = 1; i + 1 < track->Count; i += 5)
            bounds.add(track->Coords[i], track->Coords[i + 1]);
    }
    return bounds;
}

TGeoSample TrackListSample(const TTrackList &tracks, int maxPoints)
{
    TGeoSample sample;
    sample.Bounds = TrackListBounds(tracks);
    if (!sample.Bounds.Valid)
        return sample;
    const TGeoBounds &b = sample.Bounds;
    // Nine grid points: the corners, the edge middles and the centre.
    for (double lon : {b.MinLon, b.centreLon(), b.MaxLon}) {
        for (double lat : {b.MinLat, b.centreLat(), b.MaxLat})
            sample.Points.append({lon, lat});
    }
    int64_t total = 0;
    for (const auto &track : tracks)
        total += track && track->Coords ? track->Count / 5 : 0;
    // Every step-th point across all tracks is taken, and a maxPoints below 1 counts as 1: 8192
    // points with maxPoints 4096 give a step of 2.
    const int64_t step = std::max<int64_t>(1, total / std::max(1, maxPoints));
    int64_t index = 0;
    for (const auto &track : tracks) {
        if (!track || !track->Coords)
            continue;
        for (int64_t i = 1; i + 1 < track->Count; i += 5, ++index) {
            const double lon = track->Coords[i];
            const double lat = track->Coords[i + 1];
            if (index % step == 0 && lon >= -180.0 && lon <= 180.0 && lat >= -90.0 && lat <= 90.0)
                sample.Points.append({lon, lat});
        }
    }
    return sample;
}
