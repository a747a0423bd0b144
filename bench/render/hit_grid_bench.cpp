// Run: ./hit_grid_bench
//
// The hover answer's cost per pointer move with 1,000,000 track points on a
// 1920 × 1080 view (10 vehicles × 100,000 points, random walks that stay on
// the view), against a scan of every projected point, the approach the grid
// replaces. BM_HitGridBuild is what the render thread adds to a picture.
#include "render/hit_grid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int ViewWidth = 1920;
constexpr int ViewHeight = 1080;
constexpr int Vehicles = 10;
constexpr int PointsPerVehicle = 100000;

// Longitude and latitude are pixels here, as a plain-view projection would
// give them after its scale and offset.
class PixelProjector final : public TrackProjector {
public:
    void project(const double *points, int32_t pointCount, double *xyOut) const override
    {
        for (int32_t k = 0; k < pointCount; ++k) {
            xyOut[2 * k] = RoundHalfAway(points[PointStride * k + 1]);
            xyOut[2 * k + 1] = RoundHalfAway(points[PointStride * k + 2]);
        }
    }
};

const TTrackList &fleet()
{
    static const TTrackList tracks = [] {
        TTrackList list;
        std::mt19937 random(22);
        std::uniform_real_distribution<double> step(-3.0, 3.0);
        for (int v = 0; v < Vehicles; ++v) {
            auto block = std::make_shared<std::vector<double>>();
            block->reserve(size_t(PointsPerVehicle) * 5);
            double x = ViewWidth / 2.0, y = ViewHeight / 2.0;
            for (int k = 0; k < PointsPerVehicle; ++k) {
                x = std::clamp(x + step(random), 0.0, ViewWidth - 1.0);
                y = std::clamp(y + step(random), 0.0, ViewHeight - 1.0);
                block->insert(block->end(), {1283126400.0 + k, x, y, 40.0, 90.0});
            }
            auto track = std::make_shared<TTrackArray>();
            track->Coords = block->data();
            track->Count = int32_t(block->size());
            track->ItemIndex = v + 1;
            track->Owner = block;
            list.append(track);
        }
        return list;
    }();
    return tracks;
}

// Pointer positions of a mouse sweep over the whole view.
std::vector<std::pair<int, int>> sweep()
{
    std::vector<std::pair<int, int>> at;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> x(0, ViewWidth - 1), y(0, ViewHeight - 1);
    for (int i = 0; i < 4096; ++i)
        at.emplace_back(x(random), y(random));
    return at;
}

const std::atomic<int32_t> NoStop{0};

void BM_HitGridBuild(benchmark::State &state)
{
    const PixelProjector projector;
    for (auto _ : state) {
        THitGrid grid(ViewWidth, ViewHeight);
        grid.addTracks(fleet(), projector, NoStop);
        benchmark::DoNotOptimize(grid.trackAt(0, 0));
    }
    state.counters["points"] = double(Vehicles) * PointsPerVehicle;
}
BENCHMARK(BM_HitGridBuild)->Unit(benchmark::kMillisecond);

void BM_HitTestPerMove(benchmark::State &state)
{
    THitGrid grid(ViewWidth, ViewHeight);
    grid.addTracks(fleet(), PixelProjector(), NoStop);
    const auto positions = sweep();
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        const auto [x, y] = positions[i++ % positions.size()];
        const TTrackHit hit = grid.trackAt(x, y);
        hits += hit ? 1 : 0;
        benchmark::DoNotOptimize(hit);
        benchmark::DoNotOptimize(grid.markerAt(x, y));
    }
    state.counters["hit share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_HitTestPerMove)->Unit(benchmark::kMicrosecond);

// The approach the grid replaces: every projected point looked at per move.
void BM_ScanPerMove(benchmark::State &state)
{
    std::vector<int32_t> xy;
    xy.reserve(size_t(Vehicles) * PointsPerVehicle * 2);
    for (const auto &track : fleet()) {
        for (int32_t i = 1; i + 1 < track->Count; i += 5) {
            xy.push_back(int32_t(track->Coords[i]));
            xy.push_back(int32_t(track->Coords[i + 1]));
        }
    }
    const auto positions = sweep();
    size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = positions[i++ % positions.size()];
        int best = THitGrid::HitRadius * THitGrid::HitRadius + 1;
        size_t bestIndex = SIZE_MAX;
        for (size_t k = 0; k < xy.size(); k += 2) {
            const int dx = xy[k] - x, dy = xy[k + 1] - y;
            const int d = dx * dx + dy * dy;
            if (d <= best) {
                best = d;
                bestIndex = k;
            }
        }
        benchmark::DoNotOptimize(bestIndex);
    }
}
BENCHMARK(BM_ScanPerMove)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
