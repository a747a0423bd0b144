#pragma once

#include "server/cars_list.h"
#include "tracks/track_data.h"

#include <QDateTime>

#include <memory>

// Live following: a vehicle's track grown by the positions the server
// received after its last point, up to end, without reading the whole period
// again. The result is a new immutable record holding the old points and the
// new ones (renders drawing the old record keep it); the old one when
// nothing is new. With no track yet, the vehicle's points from periodStart.
// Throws as the server client does (server gone, call aborted, a failed read).
std::shared_ptr<const TTrackArray> AppendNewPositions(const std::shared_ptr<const TTrackArray> &track,
                                                      const TCarsParams &car, int itemIndex,
                                                      const QDateTime &periodStart, const QDateTime &end);
