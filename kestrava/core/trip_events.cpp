/*
 * Derives the parks, blinds, power-off, over-speed and sensor event lists from a cleaned,
 * time-ordered track. Parks are found from the intervals between records. The other lists come
 * from forEachRun, which finds maximal runs of records matching a predicate, with a silence longer
 * than gapS breaking a run. Every entry is built by entryFor from the first and end indices of its
 * run.
 */
#include "core/trip_events.h"

#include "core/track_cleaner.h"

#include <algorithm>

namespace kestrava {

namespace {

double seconds(std::int64_t ms)
{
    return static_cast<double>(ms) / 1000.0;
}

// The start comes from track[first] and the end position from track[endIndex], while endTime is
// passed in. maxSpeed is the largest known speed over first..endIndex inclusive, and stays at the
// TripEntry default when none is known.
TripEntry entryFor(const std::vector<Position> &track, std::size_t first, std::size_t endIndex, double endTime)
{
    TripEntry e;
    const Position &a = track[first];
    const Position &b = track[endIndex];
    e.startTime = seconds(a.timeMs);
    e.endTime = endTime;
    e.startLat = a.lat;
    e.startLon = a.lon;
    e.endLat = b.lat;
    e.endLon = b.lon;
    for (std::size_t i = first; i <= endIndex && i < track.size(); ++i)
        if (known(track[i].speed))
            e.maxSpeed = std::max(e.maxSpeed, track[i].speed);
    return e;
}

// Calls onRun(first, endIndex, endTime) for every maximal run where pred holds.
template<typename Pred, typename OnRun>
void forEachRun(const std::vector<Position> &track, double gapS, Pred pred, OnRun onRun)
{
    const std::size_t n = track.size();
    std::size_t i = 0;
    while (i < n) {
        if (!pred(track[i])) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        std::size_t last = i;
        bool brokenByGap = false;
        // A silence longer than gapS inside a matching stretch splits it into two runs, because
        // the outer loop restarts at last + 1, which still matches.
        while (last + 1 < n && pred(track[last + 1])) {
            if (seconds(track[last + 1].timeMs - track[last].timeMs) > gapS) {
                brokenByGap = true;
                break;
            }
            ++last;
        }
        std::size_t endIndex = last;
        // A run is extended to the first non-matching record unless a long silence lies before it.
        // With records at 0, 10 and 20 s, a match at the first two and gapS 600, the run ends at
        // 20 s. If the third record came 700 s after the second, the run would end at 10 s.
        if (!brokenByGap && last + 1 < n && seconds(track[last + 1].timeMs - track[last].timeMs) <= gapS)
            endIndex = last + 1;
        onRun(first, endIndex, seconds(track[endIndex].timeMs));
        i = last + 1;
    }
}

} // namespace

std::optional<EventList> eventListByName(const QString &type, const QString &kind)
{
    if (type == QLatin1String("sensor_on")) {
        // "num1" to "num8" map to SensorFirst + 0 to 7; any other kind, or an empty one, is
        // unknown for sensor_on.
        if (kind.size() == 4 && kind.startsWith(QLatin1String("num")) && kind[3] >= QLatin1Char('1') &&
            kind[3] <= QLatin1Char('8'))
            return static_cast<EventList>(SensorFirst + (kind[3].unicode() - '1'));
        return std::nullopt;
    }
    // All the other types accept only an empty kind.
    if (!kind.isEmpty())
        return std::nullopt;
    if (type == QLatin1String("parks"))
        return Parks;
    if (type == QLatin1String("blinds"))
        return Blinds;
    if (type == QLatin1String("power_off"))
        return PowerOff;
    if (type == QLatin1String("over_speed"))
        return OverSpeed;
    return std::nullopt;
}

TripEvents detectEvents(const std::vector<Position> &track, const Thresholds &t)
{
    TripEvents out;

    // Parks work on the intervals between records: one stands when the vehicle
    // was slower than the motion threshold at its start, or, for a silence
    // longer than gapS, when it did not move across the silence.
    const std::size_t n = track.size();
    auto standing = [&](std::size_t i) {
        const Position &a = track[i - 1];
        const Position &b = track[i];
        const double dt = seconds(b.timeMs - a.timeMs);
        // Across a long silence the record's own speed is ignored. The average speed is used
        // instead: distance over time, converted to km/h.
        if (dt > t.gapS)
            return distanceMetres(a.lon, a.lat, b.lon, b.lat) / dt * 3.6 < t.motionSpeedKmh;
        return known(a.speed) && a.speed < t.motionSpeedKmh;
    };
    for (std::size_t i = 1; i < n;) {
        if (!standing(i)) {
            ++i;
            continue;
        }
        // The park starts at the record before the first standing interval. After the loop, i is
        // the first moving interval, so last is the record that ends the last standing interval.
        const std::size_t first = i - 1;
        while (i < n && standing(i))
            ++i;
        const std::size_t last = i - 1;
        const double end = seconds(track[last].timeMs);
        // A standing run shorter than minParkingS is dropped, and the scan resumes at the moving
        // interval.
        if (end - seconds(track[first].timeMs) >= t.minParkingS)
            out[Parks].push_back(entryFor(track, first, last, end));
    }

    auto &blinds = out[Blinds];
    for (std::size_t i = 1; i < track.size(); ++i)
        if (seconds(track[i].timeMs - track[i - 1].timeMs) > t.gapS)
            blinds.push_back(entryFor(track, i - 1, i, seconds(track[i].timeMs)));
    forEachRun(
        track, t.gapS,
        [&](const Position &p) { return !p.valid || (p.satellites >= 0 && p.satellites < t.minSatellites); },
        [&](std::size_t a, std::size_t b, double end) {
            if (end - seconds(track[a].timeMs) >= t.minNoFixS)
                blinds.push_back(entryFor(track, a, b, end));
        });
    // Gap blinds were added first, so the stable sort keeps them ahead of no-fix runs that start
    // at the same time.
    std::stable_sort(blinds.begin(), blinds.end(),
                     [](const TripEntry &x, const TripEntry &y) { return x.startTime < y.startTime; });

    forEachRun(
        track, t.gapS, [&](const Position &p) { return known(p.power) && p.power < t.powerMinVolts; },
        [&](std::size_t a, std::size_t b, double end) { out[PowerOff].push_back(entryFor(track, a, b, end)); });

    forEachRun(
        track, t.gapS, [&](const Position &p) { return known(p.speed) && p.speed > t.speedLimitKmh; },
        [&](std::size_t a, std::size_t b, double end) {
            if (end - seconds(track[a].timeMs) >= t.minOverSpeedS)
                out[OverSpeed].push_back(entryFor(track, a, b, end));
        });

    for (int k = 0; k < 8; ++k)
        forEachRun(
            track, t.gapS, [&](const Position &p) { return p.inputs >= 0 && (p.inputs >> k) & 1; },
            [&](std::size_t a, std::size_t b, double end) {
                out[SensorFirst + k].push_back(entryFor(track, a, b, end));
            });
    return out;
}

} // namespace kestrava
