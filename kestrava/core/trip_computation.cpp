/*
 * Runs one trip computation. It reads a device's positions for the period from a store, cleans
 * them with cleanTrack, and packs them into a sealed block of kTrackStride doubles per point. It
 * then runs detectEvents over the same cleaned positions. The three entry points differ only in
 * where the positions come from; computeTripFrom holds the shared steps.
 */
#include "core/trip_computation.h"

#include "core/store.h"
#include "core/track_cleaner.h"

#include <kestrava/interface.h>

namespace kestrava {

TripResult computeTripFrom(std::vector<Position> &positions, const Thresholds &t, std::int64_t nowMs)
{
    TripResult result;
    // The caller's vector is cleaned in place, so after this call it holds only the kept
    // positions, and points counts those.
    cleanTrack(positions, t, nowMs);
    result.points = positions.size();
    result.tripsNum = positions.empty() ? 0 : 1;
    // The lambda writes each point as seconds, longitude, latitude, speed and course at
    // kTrackStride steps. Speed or course that is not known is written as 0.
    result.track = SealedBlock::create(
        positions.size() * kTrackStride,
        [&](double *out) {
            for (const Position &p : positions) {
                out[kTrackTime] = static_cast<double>(p.timeMs) / 1000.0;
                out[kTrackLongitude] = p.lon;
                out[kTrackLatitude] = p.lat;
                out[kTrackSpeed] = known(p.speed) ? p.speed : 0.0;
                out[kTrackCourse] = known(p.course) ? p.course : 0.0;
                out += kTrackStride;
            }
        },
        &result.error);
    // Without a block there is no trip and events are not computed.
    if (!result.track) {
        result.tripsNum = 0;
        return result;
    }
    result.events = detectEvents(positions, t);
    return result;
}

TripResult computeTrip(const TripRequest &request)
{
    TripResult result;
    const auto store = Store::open(request.databasePath, Store::Mode::ReadOnly, &result.error);
    // Any failure text is left in result.error, which was handed to open.
    if (!store)
        return result;
    return computeTrip(request, *store);
}

TripResult computeTrip(const TripRequest &request, Store &store)
{
    if (request.toMs < request.fromMs) {
        // An end before the start is a valid, empty period.
        std::vector<Position> none;
        // This still builds an empty block, so the caller gets points 0 and tripsNum 0 with no
        // error.
        return computeTripFrom(none, request.thresholds, request.nowMs);
    }
    TripResult result;
    std::vector<Position> positions;
    if (!store.readPositions(request.device, request.fromMs, request.toMs, positions)) {
        result.error = QStringLiteral("cannot read positions: %1").arg(store.lastError());
        return result;
    }
    return computeTripFrom(positions, request.thresholds, request.nowMs);
}

} // namespace kestrava
