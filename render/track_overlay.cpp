#include "render/track_overlay.h"

#include "render/track_raster.h"

#include <algorithm>
#include <vector>

bool DrawTrackOverlayInto(QImage &picture, const TTrackList &tracks, const TrackProjector &projector,
                          const std::atomic<int32_t> &stop)
{
    std::vector<TPixelDrawTrack> vertices;
    const std::atomic<bool> dragging{true};
    if (!ProjectTracks(tracks, projector, picture.width(), picture.height(), stop, dragging, vertices))
        return false;
    for (const TrackPen &pen : {TrackOutlinePen, TrackLinePen})
        if (DrawTrackPass(picture, vertices, pen, stop) < vertices.size())
            return false;
    return true;
}

bool DrawTracksInStrip(QImage &picture, const QRect &strip, const TTrackList &tracks, const TrackProjector &projector,
                       const std::atomic<int32_t> &stop)
{
    const QRect view(0, 0, picture.width(), picture.height());
    const QRect target = strip & view;
    if (target.isEmpty() || picture.format() != QImage::Format_ARGB32_Premultiplied)
        return true;
    // Wider than any pen's disc, so no segment that could touch the strip is
    // dropped as lying beyond an edge.
    constexpr int Reach = 24;
    const QRect grown = target.adjusted(-Reach, -Reach, Reach, Reach) & view;
    std::vector<TPixelDrawTrack> vertices;
    const std::atomic<bool> dragging{true};
    if (!ProjectTracksIn(tracks, projector, grown.x(), grown.y(), grown.width(), grown.height(), stop, dragging,
                         vertices))
        return false;
    const int64_t shiftX = target.x() - grown.x(), shiftY = target.y() - grown.y();
    for (TPixelDrawTrack &v : vertices) {
        v.x = int32_t(std::clamp<int64_t>(v.x - shiftX, INT32_MIN, INT32_MAX));
        v.y = int32_t(std::clamp<int64_t>(v.y - shiftY, INT32_MIN, INT32_MAX));
    }
    TrackPixels pixels;
    pixels.bits = reinterpret_cast<uint32_t *>(picture.bits() + target.y() * picture.bytesPerLine() + target.x() * 4);
    pixels.width = target.width();
    pixels.height = target.height();
    pixels.bytesPerLine = int32_t(picture.bytesPerLine());
    for (const TrackPen &pen : {TrackOutlinePen, TrackLinePen})
        if (DrawTrackPass(pixels, vertices, pen, stop) < vertices.size())
            return false;
    return true;
}
