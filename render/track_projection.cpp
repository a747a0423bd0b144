#include "render/track_projection.h"

#include "tracks/track_levels.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Points converted per projector call: large enough to amortise the call,
// small enough for the buffer to stay in the first-level cache.
constexpr int32_t BatchPoints = 512;
// A box counts as beyond an edge only when its projected corners lie this far
// beyond it: the corners are rounded pixels.
constexpr int32_t BoxMargin = 2;
// The shortest distance over which the scale is measured, in degrees.
constexpr double ScaleProbeDegrees = 0.01;

bool stoppedWhileDragging(const std::atomic<int32_t> &stop, const std::atomic<bool> &dragging)
{
    return stop.load(std::memory_order_relaxed) != 0 && dragging.load(std::memory_order_relaxed);
}

// The largest drift, in metres as the levels measure them, that keeps a
// track's line within half a pixel at this scale.
double allowedErrorMetres(const TTrackLevels &levels, const TrackProjector &projector)
{
    const TTrackChunkBox &b = levels.bounds();
    if (!(std::isfinite(b.minLon) && std::isfinite(b.maxLon) && std::isfinite(b.minLat) && std::isfinite(b.maxLat)))
        return 0.0;
    // Probes a quarter of the track's extent long: long enough for whole
    // pixels to measure the scale well, short enough to see it vary.
    const double d = std::max(ScaleProbeDegrees, std::max(b.maxLon - b.minLon, b.maxLat - b.minLat) / 4);
    const double cx = (b.minLon + b.maxLon) / 2, cy = (b.minLat + b.maxLat) / 2;
    const std::array<std::array<double, 2>, 5> probes{
        {{b.minLon, b.minLat}, {b.maxLon, b.minLat}, {b.minLon, b.maxLat}, {b.maxLon, b.maxLat}, {cx, cy}}};
    std::array<double, 2 * 15> lonLat{};
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Probes beyond the poles make no finite scale: the track is then
        // drawn at full detail.
        const double lon = probes[i][0], lat = probes[i][1];
        const std::array<double, 6> three{lon, lat, lon + d, lat, lon, lat + d};
        std::copy(three.begin(), three.end(), lonLat.begin() + std::ptrdiff_t(6 * i));
    }
    std::array<double, 2 * 15> xy{};
    projector.projectPairs(lonLat.data(), 15, 2, xy.data());
    double perDegreeLon = 0, perDegreeLat = 0;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const double *p = xy.data() + 6 * i;
        // Rounded pixels: a pixel of slack at each end.
        perDegreeLon = std::max(perDegreeLon, (std::hypot(p[2] - p[0], p[3] - p[1]) + 2) / d);
        perDegreeLat = std::max(perDegreeLat, (std::hypot(p[4] - p[0], p[5] - p[1]) + 2) / d);
    }
    if (!std::isfinite(perDegreeLon) || !std::isfinite(perDegreeLat))
        return 0.0;
    // A drift of e metres moves a point by at most e × (pixels a metre of
    // longitude + pixels a metre of latitude).
    const double pixelsPerMetre =
        perDegreeLon / levels.metresPerDegreeLon() + perDegreeLat / TTrackLevels::MetresPerDegreeLat;
    return pixelsPerMetre > 0 ? 0.5 / pixelsPerMetre : 0.0;
}

// The polyline's rules, one vertex at a time.
class PolylineBuilder {
public:
    PolylineBuilder(int32_t left, int32_t top, int32_t width, int32_t height, std::vector<TPixelDrawTrack> &vertices)
        : m_left(left)
        , m_top(top)
        , m_width(width)
        , m_height(height)
        , m_vertices(vertices)
    {
    }

    void startTrack() { m_trackStarted = false; }

    void add(double px, double py)
    {
        const int32_t x = shifted(PixelCoordinate(px), m_left);
        const int32_t y = shifted(PixelCoordinate(py), m_top);
        const int code = OutsideCode(x, y, m_width, m_height);
        if (!m_trackStarted) {
            m_vertices.push_back({x, y, false});
            m_trackStarted = true;
        } else if ((m_previousCode & code) != 0) {
            // Both ends beyond the same edge: nothing of the segment shows.
            if (m_linePending) {
                m_vertices.push_back({x, y, false});
                m_linePending = false;
            } else {
                m_vertices.back().x = x;
                m_vertices.back().y = y;
            }
        } else {
            const TPixelDrawTrack &last = m_vertices.back();
            if (!(last.lineTo && last.x == x && last.y == y))
                m_vertices.push_back({x, y, true});
            m_linePending = true;
        }
        m_previousCode = code;
    }

    // Whether pixels (px, py) all lie beyond one edge by the box margin.
    int commonOutside(const double *xy, int count) const
    {
        int common = ~0;
        for (int i = 0; i < count; ++i) {
            const int32_t x = shifted(PixelCoordinate(xy[2 * i]), m_left);
            const int32_t y = shifted(PixelCoordinate(xy[2 * i + 1]), m_top);
            int code = 0;
            if (x < -BoxMargin)
                code |= OutsideLeft;
            else if (x >= m_width + BoxMargin)
                code |= OutsideRight;
            if (y < -BoxMargin)
                code |= OutsideTop;
            else if (y >= m_height + BoxMargin)
                code |= OutsideBottom;
            common &= code;
        }
        return common;
    }

private:
    // Held at the 32-bit ends, as the coordinates themselves are.
    static int32_t shifted(int32_t v, int32_t origin)
    {
        const int64_t s = int64_t(v) - origin;
        return int32_t(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
    }

    int32_t m_left, m_top, m_width, m_height;
    std::vector<TPixelDrawTrack> &m_vertices;
    bool m_trackStarted = false;
    bool m_linePending = false; // lives across tracks
    int m_previousCode = 0;
};

void projectRun(const TrackProjector &projector, const TTrackLevel &level, int32_t first, int32_t n, double *xy)
{
    const double *at = level.Coords + std::size_t(first) * level.Stride;
    if (level.Stride == TrackProjector::PointStride)
        projector.project(at - 1, n, xy);
    else
        projector.projectPairs(at, n, level.Stride, xy);
}

bool finiteBox(const TTrackChunkBox &b)
{
    return std::isfinite(b.minLon) && std::isfinite(b.maxLon) && std::isfinite(b.minLat) && std::isfinite(b.maxLat);
}

} // namespace

void TrackProjector::projectPairs(const double *lonLat, int32_t pointCount, int32_t stride, double *xyOut) const
{
    std::array<double, PointStride * BatchPoints> points{};
    for (int32_t first = 0; first < pointCount; first += BatchPoints) {
        const int32_t n = std::min(BatchPoints, pointCount - first);
        for (int32_t k = 0; k < n; ++k) {
            points[std::size_t(PointStride * k + 1)] = lonLat[std::size_t(first + k) * stride];
            points[std::size_t(PointStride * k + 2)] = lonLat[std::size_t(first + k) * stride + 1];
        }
        project(points.data(), n, xyOut + 2 * std::size_t(first));
    }
}

bool ProjectTracks(const TTrackList &tracks, const TrackProjector &projector, int32_t viewWidth, int32_t viewHeight,
                   const std::atomic<int32_t> &stop, const std::atomic<bool> &dragging,
                   std::vector<TPixelDrawTrack> &vertices)
{
    return ProjectTracksIn(tracks, projector, 0, 0, viewWidth, viewHeight, stop, dragging, vertices);
}

bool ProjectTracksIn(const TTrackList &tracks, const TrackProjector &projector, int32_t left, int32_t top,
                     int32_t width, int32_t height, const std::atomic<int32_t> &stop, const std::atomic<bool> &dragging,
                     std::vector<TPixelDrawTrack> &vertices)
{
    vertices.clear();
    if (tracks.isEmpty())
        return true;

    // The levels of every track first: built once per record, then shared.
    // A build cut short leaves that track at its own points, unboxed.
    std::vector<std::shared_ptr<const TTrackLevels>> levels;
    levels.reserve(std::size_t(tracks.size()));
    for (const auto &track : tracks)
        levels.push_back(track ? TrackLevelsOf(*track, stop) : nullptr);

    std::vector<TTrackLevel> unboxed(std::size_t(tracks.size()));
    std::vector<const TTrackLevel *> chosen(std::size_t(tracks.size()));
    std::size_t points = 0;
    for (qsizetype t = 0; t < tracks.size(); ++t) {
        const auto &track = tracks[t];
        if (levels[std::size_t(t)]) {
            const TTrackLevels &l = *levels[std::size_t(t)];
            chosen[std::size_t(t)] = &l.levelFor(allowedErrorMetres(l, projector));
        } else if (track && track->Coords) {
            TTrackLevel &own = unboxed[std::size_t(t)];
            own.Coords = track->Coords + 1;
            own.Stride = TrackProjector::PointStride;
            own.Count = track->Count > 2 ? (track->Count - 3) / TrackProjector::PointStride + 1 : 0;
            chosen[std::size_t(t)] = &own;
        }
        if (chosen[std::size_t(t)])
            points += std::size_t(chosen[std::size_t(t)]->Count);
    }
    // One vertex a point at most: reserving exactly that keeps growth from
    // doubling the list beyond it.
    vertices.reserve(std::min<std::size_t>(points, std::size_t(1) << 22));

    PolylineBuilder builder(left, top, width, height, vertices);
    std::array<double, 2 * BatchPoints> xy;
    for (qsizetype t = 0; t < tracks.size(); ++t) {
        if (stoppedWhileDragging(stop, dragging))
            return false;
        const TTrackLevel *level = chosen[std::size_t(t)];
        if (!level)
            continue;
        builder.startTrack();
        const int32_t count = level->Count;
        const int32_t step = level->Chunks.empty() ? BatchPoints : TTrackLevels::ChunkVertices;
        // Every vertex of a run beyond the same edge: after the first, each
        // only carries the move along, so the last stands for them all.
        auto passOver = [&](const TTrackChunkBox &b, int32_t first, int32_t n) {
            if (n <= 2 || !finiteBox(b))
                return false;
            const std::array<double, 8> corners{b.minLon, b.minLat, b.maxLon, b.minLat,
                                                b.minLon, b.maxLat, b.maxLon, b.maxLat};
            std::array<double, 8> cornerXy{};
            projector.projectPairs(corners.data(), 4, 2, cornerXy.data());
            if (builder.commonOutside(cornerXy.data(), 4) == 0)
                return false;
            projectRun(projector, *level, first, 1, xy.data());
            projectRun(projector, *level, first + n - 1, 1, xy.data() + 2);
            builder.add(xy[0], xy[1]);
            builder.add(xy[2], xy[3]);
            return true;
        };
        constexpr int32_t groupVertices = TTrackLevels::ChunkVertices * TTrackLevels::GroupChunks;
        for (int32_t first = 0; first < count;) {
            if (stoppedWhileDragging(stop, dragging))
                return false;
            if (!level->Chunks.empty() && first % groupVertices == 0) {
                const int32_t n = std::min(groupVertices, count - first);
                if (passOver(level->Groups[std::size_t(first / groupVertices)], first, n)) {
                    first += n;
                    continue;
                }
            }
            const int32_t n = std::min(step, count - first);
            if (!level->Chunks.empty() && passOver(level->Chunks[std::size_t(first / step)], first, n)) {
                first += n;
                continue;
            }
            projectRun(projector, *level, first, n, xy.data());
            for (int32_t i = 0; i < n; ++i) {
                if (stoppedWhileDragging(stop, dragging))
                    return false;
                builder.add(xy[2 * std::size_t(i)], xy[2 * std::size_t(i) + 1]);
            }
            first += n;
        }
    }
    return true;
}
