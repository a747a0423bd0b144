#pragma once

#include "tracks/track_bounds.h"

#include <cstdint>

// Fitting the map area to the built tracks, in tile and vector mode. All on
// the user-interface thread, on MapViewport.

// Pixels left free between the tracks and each edge of the map area.
constexpr int32_t TrackFitMargin = 20;
// Closest tile zoom a fit goes to (a single point, a short track): streets.
constexpr int32_t TrackFitMaxZoom = 17;
// Closest vector scale a fit goes to, in pixels per metre.
constexpr double TrackFitMaxScale = 2.0;

// Puts the box in the middle of the map area at the closest zoom or scale at
// which it fits inside the margins (a box that fits nowhere gets the widest
// view). Leaves the view alone and returns false without a map mode or an
// empty box. Requests no redraw.
// In vector mode the sample's points decide what fits.
bool FitViewToBounds(const TGeoSample &sample);

// Whether any part of the sample lies on the map area as the view stands.
bool BoundsOnView(const TGeoSample &sample);

// The command: fits to TrackList and redraws. False when there is nothing to
// fit to (no tracks, no map).
bool FitToTracks();

// Puts a position in the middle of the map area at the current zoom or
// scale. False without a map mode. Requests no redraw.
bool CentreViewOn(double lon, double lat);
