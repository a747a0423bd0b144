#pragma once

#include "tracks/track_data.h"

#include <QString>

class QListWidget;

// How the window words what it knows about tracks and events: in the hover
// answers and the events table alike.

// "model - number" as the vehicle list shows it; empty for an item that is
// not there.
QString VehicleName(const QListWidget *cars, int itemIndex);
// Local date and time to the second, from unix seconds; empty when unknown.
QString LocalTimeText(double unixSeconds);
// "1 ч 05 мин", "12 мин 30 с", "45 с"; empty when unknown or negative.
QString DurationText(double seconds);
// "55.104321, 36.612345": latitude, longitude in degrees.
QString PlaceText(double lon, double lat);

// Whether the event list's events have an end worth showing (stops, signal
// and power losses) or a top speed (speeding).
bool ListHasDuration(int list);
bool ListHasTopSpeed(int list);

// The answer for a track point: vehicle, time and speed.
QString TrackPointAnswer(const QString &vehicle, const double *point);
// The answer for an event: kind (the marker menu's caption), vehicle, start,
// end or duration, top speed.
QString EventAnswer(const QString &kind, const QString &vehicle, int list, const TPointDouble &event);
