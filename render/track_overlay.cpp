/*
 * Draws projected tracks into a QImage, either over the whole picture or only inside one strip of
 * it. DrawTrackOverlayInto projects for the full picture, then runs the outline pen and the line
 * pen over the same vertices. DrawTracksInStrip projects for a grown rectangle, moves the vertices
 * to the strip's corner, and rasterises into a bitmap view that starts at the strip's first pixel.
 * Both return false when the stop flag ends a projection or a pass before its last vertex.
 */
#include "render/track_overlay.h"

#include "render/track_raster.h"

#include <algorithm>
#include <vector>

bool DrawTrackOverlayInto(QImage &picture, const TTrackList &tracks, const TrackProjector &projector,
                          const std::atomic<int32_t> &stop)
{
    std::vector<TPixelDrawTrack> vertices;
    // Setting dragging to true lets a non-zero stop cut the projection short, because the
    // projection ends only when both flags are set.
    const std::atomic<bool> dragging{true};
    if (!ProjectTracks(tracks, projector, picture.width(), picture.height(), stop, dragging, vertices))
        return false;
    for (const TrackPen &pen : {TrackOutlinePen, TrackLinePen})
        if (DrawTrackPass(picture, vertices, pen, stop) < vertices.size())
            return false;
    return true;
}

bool DrawTracksInStrip(QImage &picture, const QRect &strip, const TTrackList &tracks, const TrackProjector &projector,
                       const std::atomic<int32_t> &stop, std::span<const uint32_t> lineColours)
{
    const QRect view(0, 0, picture.width(), picture.height());
    const QRect target = strip & view;
    // A strip that lies off the picture, or a picture that is not premultiplied ARGB, draws
    // nothing but still counts as complete.
    if (target.isEmpty() || picture.format() != QImage::Format_ARGB32_Premultiplied)
        return true;
    // Wider than any pen's disc, so no segment that could touch the strip is
    // dropped as lying beyond an edge.
    constexpr int Reach = 24;
    const QRect grown = target.adjusted(-Reach, -Reach, Reach, Reach) & view;
    std::vector<TPixelDrawTrack> vertices;
    const std::atomic<bool> dragging{true};
    // Each track apart when each has its own colour: starts[t] is where
    // track t's vertices begin.
    const bool apart = !lineColours.empty() && lineColours.size() == size_t(tracks.size());
    std::vector<size_t> starts;
    if (apart) {
        std::vector<TPixelDrawTrack> one;
        for (const auto &track : tracks) {
            starts.push_back(vertices.size());
            // ProjectTracksIn empties its output first, so each track is projected into one and
            // then appended.
            if (!ProjectTracksIn(TTrackList{track}, projector, grown.x(), grown.y(), grown.width(), grown.height(),
                                 stop, dragging, one))
                return false;
            vertices.insert(vertices.end(), one.begin(), one.end());
        }
    } else if (!ProjectTracksIn(tracks, projector, grown.x(), grown.y(), grown.width(), grown.height(), stop, dragging,
                                vertices)) {
        return false;
    }
    // The vertices are relative to grown's corner. For example, with target.x() at 100 and
    // grown.x() at 76, a vertex at x 30 becomes x 6.
    const int64_t shiftX = target.x() - grown.x(), shiftY = target.y() - grown.y();
    for (TPixelDrawTrack &v : vertices) {
        v.x = int32_t(std::clamp<int64_t>(v.x - shiftX, INT32_MIN, INT32_MAX));
        v.y = int32_t(std::clamp<int64_t>(v.y - shiftY, INT32_MIN, INT32_MAX));
    }
    TrackPixels pixels;
    // The pointer starts at the strip's top-left pixel and keeps the picture's row stride, so the
    // rasteriser clips to the strip alone.
    pixels.bits = reinterpret_cast<uint32_t *>(picture.bits() + target.y() * picture.bytesPerLine() + target.x() * 4);
    pixels.width = target.width();
    pixels.height = target.height();
    pixels.bytesPerLine = int32_t(picture.bytesPerLine());
    if (DrawTrackPass(pixels, vertices, TrackOutlinePen, stop) < vertices.size())
        return false;
    if (!apart)
        return DrawTrackPass(pixels, vertices, TrackLinePen, stop) == vertices.size();
    for (size_t t = 0; t < starts.size(); ++t) {
        const size_t end = t + 1 < starts.size() ? starts[t + 1] : vertices.size();
        // Track t's vertices run from starts[t] up to the next start. A track that projected no
        // vertices gets an empty span.
        const std::span<const TPixelDrawTrack> own = std::span(vertices).subspan(starts[t], end - starts[t]);
        if (DrawTrackPass(pixels, own, TrackPen{TrackLinePen.width, lineColours[t]}, stop) < own.size())
            return false;
    }
    return true;
}
