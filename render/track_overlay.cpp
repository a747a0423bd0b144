#include "render/track_overlay.h"

#include "render/track_raster.h"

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
