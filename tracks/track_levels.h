// Coarser copies of one track for smaller scales, and the boxes that let a
// redraw skip the parts of a track off the view.
//
// Level 0 is the track itself. Each further level keeps a vertex only when it
// lies farther than a tolerance from the vertex kept before it (the first and
// last vertices always stay), so the level's line lies within ErrorMetres of
// the track's; a level is kept only when it holds clearly fewer vertices than
// the one before. Built once per track record and immutable after.
#pragma once

#include "tracks/track_data.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Longitude/latitude box of a run of ChunkVertices consecutive vertices.
struct TTrackChunkBox {
    double minLon;
    double minLat;
    double maxLon;
    double maxLat;
};

struct TTrackLevel {
    // Vertex k: longitude Coords[k * Stride], latitude Coords[k * Stride + 1].
    const double *Coords = nullptr;
    int32_t Stride = 2;
    int32_t Count = 0;
    double ErrorMetres = 0.0; // no vertex of the track lies farther from this line
    std::vector<double> Own; // the coordinates of levels above 0
    std::vector<TTrackChunkBox> Chunks;
    std::vector<TTrackChunkBox> Groups; // boxes of GroupChunks chunks each
};

class TTrackLevels {
public:
    static constexpr int32_t ChunkVertices = 64;
    static constexpr int32_t GroupChunks = 32;
    // Metres a degree of latitude spans, as the tolerances measure it.
    static constexpr double MetresPerDegreeLat = 111700.0;

    // Builds the levels of a track; null when stop ended it first.
    static std::shared_ptr<const TTrackLevels> Build(const TTrackArray &track, const std::atomic<int32_t> &stop);

    const std::vector<TTrackLevel> &levels() const { return m_levels; }
    // The coarsest level whose line lies within maxErrorMetres of the track's.
    const TTrackLevel &levelFor(double maxErrorMetres) const;
    // A box around the whole track: corners at which to measure the scale.
    const TTrackChunkBox &bounds() const { return m_bounds; }
    // Metres a degree of longitude spans, as the tolerances measure it (the
    // longest anywhere on the track).
    double metresPerDegreeLon() const { return m_metresPerDegreeLon; }

private:
    std::vector<TTrackLevel> m_levels;
    TTrackChunkBox m_bounds{};
    double m_metresPerDegreeLon = MetresPerDegreeLat;
};

// The levels of a track record, built on first use (and kept with the record,
// which shares them with every later render); null when stop ended the build.
std::shared_ptr<const TTrackLevels> TrackLevelsOf(const TTrackArray &track, const std::atomic<int32_t> &stop);
