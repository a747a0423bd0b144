#include "tracks/track_levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

// Metres a degree spans, taken a little long so that a distance measured
// with them is never shorter than the true one.
constexpr double MetresPerDegree = TTrackLevels::MetresPerDegreeLat;
constexpr double Pi = 3.141592653589793;
// A level is kept only when it has at most this share of the level before.
constexpr double KeptShare = 0.7;
constexpr double FirstToleranceMetres = 0.5;
constexpr double LargestToleranceMetres = 2.0e7;
constexpr int32_t StopCheckEvery = 1 << 20;

bool stopped(const std::atomic<int32_t> &stop)
{
    return stop.load(std::memory_order_relaxed) != 0;
}

void fillChunks(TTrackLevel &level)
{
    const int32_t chunks = (level.Count + TTrackLevels::ChunkVertices - 1) / TTrackLevels::ChunkVertices;
    level.Chunks.resize(std::size_t(chunks));
    for (int32_t c = 0; c < chunks; ++c) {
        const int32_t first = c * TTrackLevels::ChunkVertices;
        const int32_t end = std::min(level.Count, first + TTrackLevels::ChunkVertices);
        TTrackChunkBox box{Infinity, Infinity, -Infinity, -Infinity};
        for (int32_t k = first; k < end; ++k) {
            const double lon = level.Coords[std::size_t(k) * level.Stride];
            const double lat = level.Coords[std::size_t(k) * level.Stride + 1];
            // A NaN makes the box empty-looking: keep it unbounded instead, so
            // the chunk is never skipped on the strength of its box.
            if (std::isnan(lon) || std::isnan(lat)) {
                box = {-Infinity, -Infinity, Infinity, Infinity};
                break;
            }
            box.minLon = std::min(box.minLon, lon);
            box.minLat = std::min(box.minLat, lat);
            box.maxLon = std::max(box.maxLon, lon);
            box.maxLat = std::max(box.maxLat, lat);
        }
        level.Chunks[std::size_t(c)] = box;
    }
    const std::size_t groups = (level.Chunks.size() + TTrackLevels::GroupChunks - 1) / TTrackLevels::GroupChunks;
    level.Groups.assign(groups, TTrackChunkBox{Infinity, Infinity, -Infinity, -Infinity});
    for (std::size_t c = 0; c < level.Chunks.size(); ++c) {
        TTrackChunkBox &group = level.Groups[c / TTrackLevels::GroupChunks];
        const TTrackChunkBox &box = level.Chunks[c];
        group.minLon = std::min(group.minLon, box.minLon);
        group.minLat = std::min(group.minLat, box.minLat);
        group.maxLon = std::max(group.maxLon, box.maxLon);
        group.maxLat = std::max(group.maxLat, box.maxLat);
    }
}

// The vertices of source that lie farther than tolerance from the vertex kept
// before them, with the first and the last always kept.
bool decimate(const TTrackLevel &source, double toleranceMetres, double metresPerDegreeLon,
              const std::atomic<int32_t> &stop, std::vector<double> &out)
{
    out.clear();
    if (source.Count == 0)
        return true;
    const double tolerance2 = toleranceMetres * toleranceMetres;
    const double *p = source.Coords;
    double keptLon = p[0], keptLat = p[1];
    out.push_back(keptLon);
    out.push_back(keptLat);
    for (int32_t k = 1; k < source.Count; ++k) {
        if (k % StopCheckEvery == 0 && stopped(stop))
            return false;
        const double lon = p[std::size_t(k) * source.Stride];
        const double lat = p[std::size_t(k) * source.Stride + 1];
        const double dx = (lon - keptLon) * metresPerDegreeLon;
        const double dy = (lat - keptLat) * MetresPerDegree;
        // A NaN compares false and is kept: it stays a break in the line.
        if (!(dx * dx + dy * dy <= tolerance2) || k == source.Count - 1) {
            out.push_back(lon);
            out.push_back(lat);
            keptLon = lon;
            keptLat = lat;
        }
    }
    return true;
}

} // namespace

std::shared_ptr<const TTrackLevels> TTrackLevels::Build(const TTrackArray &track, const std::atomic<int32_t> &stop)
{
    auto result = std::make_shared<TTrackLevels>();
    std::vector<TTrackLevel> &levels = result->m_levels;
    // Point k is read while its latitude, double 5k + 2, lies inside Count.
    const int32_t points = track.Coords && track.Count > 2 ? (track.Count - 3) / 5 + 1 : 0;
    TTrackLevel &base = levels.emplace_back();
    base.Coords = track.Coords ? track.Coords + 1 : nullptr;
    base.Stride = 5;
    base.Count = points;
    fillChunks(base);
    TTrackChunkBox bounds{Infinity, Infinity, -Infinity, -Infinity};
    for (const TTrackChunkBox &box : base.Chunks) {
        bounds.minLon = std::min(bounds.minLon, box.minLon);
        bounds.minLat = std::min(bounds.minLat, box.minLat);
        bounds.maxLon = std::max(bounds.maxLon, box.maxLon);
        bounds.maxLat = std::max(bounds.maxLat, box.maxLat);
    }
    result->m_bounds = bounds;
    if (stopped(stop))
        return nullptr;
    // No coarser levels for a track with no finite extent: it is drawn whole.
    if (!(std::isfinite(bounds.minLat) && std::isfinite(bounds.maxLat) && std::isfinite(bounds.minLon) &&
          std::isfinite(bounds.maxLon)))
        return result;
    // Longitude degrees are longest nearest the equator.
    const double nearestEquator = bounds.minLat > 0 ? bounds.minLat : bounds.maxLat < 0 ? bounds.maxLat : 0.0;
    const double metresPerDegreeLon = MetresPerDegree * std::cos(std::min(90.0, std::fabs(nearestEquator)) * Pi / 180);
    result->m_metresPerDegreeLon = metresPerDegreeLon;

    std::vector<double> candidate;
    for (double tolerance = FirstToleranceMetres;
         tolerance <= LargestToleranceMetres && levels.back().Count > 2 * ChunkVertices; tolerance *= 2) {
        const TTrackLevel &source = levels.back();
        if (!decimate(source, tolerance, metresPerDegreeLon, stop, candidate))
            return nullptr;
        const int32_t count = int32_t(candidate.size() / 2);
        if (count > KeptShare * source.Count)
            continue;
        TTrackLevel level;
        level.Own = candidate;
        level.Own.shrink_to_fit();
        level.Coords = level.Own.data();
        level.Stride = 2;
        level.Count = count;
        level.ErrorMetres = source.ErrorMetres + tolerance;
        fillChunks(level);
        levels.push_back(std::move(level));
    }
    return result;
}

const TTrackLevel &TTrackLevels::levelFor(double maxErrorMetres) const
{
    const TTrackLevel *best = &m_levels.front();
    for (const TTrackLevel &level : m_levels)
        if (level.ErrorMetres <= maxErrorMetres)
            best = &level;
    return *best;
}

std::shared_ptr<const TTrackLevels> TrackLevelsOf(const TTrackArray &track, const std::atomic<int32_t> &stop)
{
    const std::lock_guard lock(track.LevelsLock);
    if (!track.Levels)
        track.Levels = TTrackLevels::Build(track, stop);
    return track.Levels;
}
