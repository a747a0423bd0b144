// Feeds arbitrary bytes to the .mp reader and, when a map comes out, walks
// everything a drawing would touch: levels, the index, projections, clipping.
#include "kartovex/kartovex.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kartovex;

// Parse failures return quietly. Once a map comes out, every broken expectation calls abort so the
// fuzzer records a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Caps the input at 65536-byte lines, 65536 points and 16384 objects, with 16384 points per
    // object, so each run stays bounded.
    ParseLimits limits;
    limits.maxLineBytes = 1 << 16;
    limits.maxPoints = 1 << 16;
    limits.maxPointsPerObject = 1 << 14;
    limits.maxObjects = 1 << 14;
    const ParseResult result = parseMpBuffer(std::string_view(reinterpret_cast<const char *>(data), size), limits);
    if (result.status != ParseStatus::Ok)
        return 0;
    const MapData &map = *result.map;
    if (!map.extent.valid() || map.maxLevel() < 0 || map.maxLevel() >= kMaxLevels)
        std::abort();
    const SpatialIndex index(map);
    // A query over the whole extent must return exactly one id per object. Any other count means
    // the index or the extent missed or repeated one.
    const std::vector<std::uint32_t> all = index.query(map.extent);
    if (all.size() != map.objects.size())
        std::abort(); // every object lies inside the extent
    for (const MapObject &o : map.objects) {
        (void)map.label(o);
        // Every level up to kMaxLevels is walked, and each part's point range, first plus count,
        // must end within the shared points array.
        for (int level = 0; level < kMaxLevels; ++level)
            for (const PartRef &part : map.partsAt(o, level))
                if (part.firstPoint + part.pointCount > map.points.size())
                    std::abort();
    }
    for (ViewType view : {ViewType::Plain, ViewType::Isometric, ViewType::Perspective}) {
        const ViewProjection projection(map.extent, view);
        std::vector<PointF> ring;
        for (const GeoPoint &p : map.points) {
            double u, v, lon, lat;
            projection.toView(p.lon, p.lat, u, v);
            projection.fromView(u, v, lon, lat);
            // Mercator is cut at 89.5 degrees; below that the inverse is exact.
            if (std::fabs(p.lat) < 89.0 && !(std::fabs(lon - p.lon) < 1e-6 && std::fabs(lat - p.lat) < 1e-6))
                std::abort();
            // The view coordinates are scaled down and capped at 257 points, because the push
            // comes before the size test.
            ring.push_back(PointF{u * 0.01, v * 0.01});
            if (ring.size() > 256)
                break;
        }
        std::vector<PointF> out, scratch;
        std::vector<std::uint32_t> runs;
        // Both clippers get the same ring and rectangle and reuse out. Their results are not
        // checked, so only crashes and sanitizer faults count here.
        clipPolygon(ring, ClipRect{-100, -100, 100, 100}, out, scratch);
        clipPolyline(ring, ClipRect{-100, -100, 100, 100}, out, runs);
    }
    return 0;
}
