#pragma once

#include "tracks/track_data.h"

#include <QString>

class QListWidget;

// Saves the built tracks as a GPX file, each under its vehicle's name. The
// file is replaced only when complete; a failure is shown to the user and
// leaves any older file as it was. False when nothing was saved.
bool ExportTracksGpx(const QString &path, const TTrackList &tracks, const QListWidget *cars);
