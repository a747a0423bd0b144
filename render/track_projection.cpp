#include "render/track_projection.h"

#include <algorithm>
#include <array>

namespace {

// Points converted per projector call: large enough to amortise the call,
// small enough for the buffer to stay in the first-level cache.
constexpr int32_t BatchPoints = 512;

bool stoppedWhileDragging(const std::atomic<int32_t> &stop, const std::atomic<bool> &dragging)
{
    return stop.load(std::memory_order_relaxed) != 0 && dragging.load(std::memory_order_relaxed);
}

} // namespace

bool ProjectTracks(const TTrackList &tracks, const TrackProjector &projector, int32_t viewWidth, int32_t viewHeight,
                   const std::atomic<int32_t> &stop, const std::atomic<bool> &dragging,
                   std::vector<TPixelDrawTrack> &vertices)
{
    vertices.clear();
    if (tracks.isEmpty())
        return true;

    // One vertex a point at most: reserving exactly that keeps growth from
    // doubling the list beyond it.
    std::size_t points = 0;
    for (const auto &track : tracks)
        if (track && track->Coords && track->Count > 2)
            points += static_cast<std::size_t>((track->Count - 3) / TrackProjector::PointStride + 1);
    vertices.reserve(points);

    std::array<double, 2 * BatchPoints> xy;
    bool linePending = false;
    for (const auto &track : tracks) {
        if (stoppedWhileDragging(stop, dragging))
            return false;
        if (!track || !track->Coords)
            continue;
        // Point k is read while its latitude, double 5k + 2, lies inside Count.
        const int32_t count = track->Count > 2 ? (track->Count - 3) / TrackProjector::PointStride + 1 : 0;
        int previousCode = 0;
        for (int32_t first = 0; first < count; first += BatchPoints) {
            const int32_t n = std::min(BatchPoints, count - first);
            projector.project(track->Coords + std::size_t(first) * TrackProjector::PointStride, n, xy.data());
            for (int32_t i = 0; i < n; ++i) {
                if (stoppedWhileDragging(stop, dragging))
                    return false;
                const int32_t x = PixelCoordinate(xy[2 * i]);
                const int32_t y = PixelCoordinate(xy[2 * i + 1]);
                const int code = OutsideCode(x, y, viewWidth, viewHeight);
                if (first + i == 0) {
                    vertices.push_back({x, y, false});
                } else if ((previousCode & code) != 0) {
                    // Both ends beyond the same edge: nothing of the segment shows.
                    if (linePending) {
                        vertices.push_back({x, y, false});
                        linePending = false;
                    } else {
                        vertices.back().x = x;
                        vertices.back().y = y;
                    }
                } else {
                    const TPixelDrawTrack &last = vertices.back();
                    if (!(last.lineTo && last.x == x && last.y == y))
                        vertices.push_back({x, y, true});
                    linePending = true;
                }
                previousCode = code;
            }
        }
    }
    return true;
}
