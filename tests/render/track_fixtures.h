// Small tracks for the overlay tests, given directly in map-area pixels.
#pragma once

#include "render/track_projection.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <vector>

// Track points whose longitude and latitude are their pixel x and y.
class PixelProjector : public TrackProjector {
public:
    void project(const double *points, int32_t pointCount, double *xyOut) const override
    {
        for (int32_t k = 0; k < pointCount; ++k) {
            const std::size_t i = std::size_t(k);
            xyOut[2 * i] = RoundHalfAway(points[PointStride * i + 1]);
            xyOut[2 * i + 1] = RoundHalfAway(points[PointStride * i + 2]);
        }
    }
};

// A track record over its own block of five doubles a point.
inline std::shared_ptr<const TTrackArray> MakeTrack(const std::vector<QPointF> &points, int32_t count = -1)
{
    auto block = std::make_shared<std::vector<double>>();
    for (const QPointF &p : points)
        block->insert(block->end(), {1000.0, p.x(), p.y(), 0.0, 0.0});
    auto track = std::make_shared<TTrackArray>();
    track->Coords = block->data();
    track->Count = count >= 0 ? count : int32_t(block->size());
    track->Owner = block;
    return track;
}

inline TTrackList MakeTracks(const std::vector<std::vector<QPointF>> &tracks)
{
    TTrackList list;
    for (const auto &t : tracks)
        list.append(MakeTrack(t));
    return list;
}

// "M10,10 L20,10": a move or a line to each vertex.
inline QString Describe(const std::vector<TPixelDrawTrack> &vertices)
{
    QStringList parts;
    for (const auto &v : vertices)
        parts << QStringLiteral("%1%2,%3").arg(v.lineTo ? QLatin1Char('L') : QLatin1Char('M')).arg(v.x).arg(v.y);
    return parts.join(QLatin1Char(' '));
}
