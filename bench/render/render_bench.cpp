// Run: QT_QPA_PLATFORM=offscreen ./render_bench (the engines and the demo
// world are found in the build's bin folder).
//
// Each case draws the same vertices twice in the same run: BM_Overlay with
// the track passes (projection + black 4-pixel pass + red 2-pixel pass) and
// BM_QPainter with QPainter's aliased round-capped, round-joined polyline
// of the same pens after the same projection. BM_Project is the projection
// alone, batched or one engine call a point.
#include "engines/engine_abi.h"
#include "render/track_projection.h"
#include "render/track_raster.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLibrary>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Size of the simulated view in pixels. It sets the fit scale and the centring in projectorFor,
// the bounds OutsideCode tests in report, and the size of the background image.
constexpr int ViewWidth = 1920;
constexpr int ViewHeight = 1080;

// Joins the name onto the folder fixed at build time by POLYTRACE_BIN_DIR, where the engines, the
// map file and the demo fleet sit.
QString binPath(const QString &name)
{
    return QDir(QStringLiteral(POLYTRACE_BIN_DIR)).filePath(name);
}

// Moves the block into a shared vector that the track keeps in Owner, so Coords points into
// storage that lives as long as the track. Count is the number of doubles, not of points.
std::shared_ptr<const TTrackArray> trackOf(std::vector<double> block)
{
    auto owner = std::make_shared<std::vector<double>>(std::move(block));
    auto track = std::make_shared<TTrackArray>();
    track->Coords = owner->data();
    track->Count = int32_t(owner->size());
    track->Owner = owner;
    return track;
}

// Each point takes five doubles, so a track's point count is Count / 5; a synthetic track of
// 500000 doubles gives 100000 points.
std::size_t pointCount(const TTrackList &tracks)
{
    std::size_t n = 0;
    for (const auto &t : tracks)
        n += std::size_t(t->Count / 5);
    return n;
}

// The demo fleet's week, one track a vehicle, in the server's block layout.
const TTrackList &demoFleet()
{
    // Built once, on the first call, by the static's initialiser. Files are read in name order, so
    // the track order is the same on every run.
    static const TTrackList fleet = [] {
        TTrackList list;
        const QDir dir(binPath(QStringLiteral("demo-fleet/telemetry")));
        for (const QString &name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            // A file that cannot be opened is skipped, not counted as an empty track.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            std::vector<double> block;
            file.readLine(); // header: time,lon,lat,...
            while (!file.atEnd()) {
                const QList<QByteArray> f = file.readLine().split(',');
                // Rows with fewer than three fields are dropped, such as a blank trailing line,
                // which splits into one field.
                if (f.size() < 3)
                    continue;
                // The first value is the point's index, taken before the insert. For the third
                // row, block.size() is 10, so the value is 2. Longitude and latitude follow, then
                // two zeros.
                block.insert(block.end(), {double(block.size() / 5), f[1].toDouble(), f[2].toDouble(), 0.0, 0.0});
            }
            // A file holding only its header still adds a track, with Count 0.
            list.append(trackOf(std::move(block)));
        }
        return list;
    }();
    return fleet;
}

// Ten vehicles of 100,000 points each over a 15 × 10 km town: drives with
// turns at 5 s a point, and stops that repeat one position.
const TTrackList &syntheticFleet()
{
    // The fixed seed 11 gives the same million points on every run, so runs can be compared.
    static const TTrackList fleet = [] {
        TTrackList list;
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int v = 0; v < 10; ++v) {
            std::vector<double> block;
            // 100000 points of five doubles each.
            block.reserve(500000);
            // Each vehicle starts somewhere in the box of longitude 36.52–36.76 and latitude
            // 55.06–55.15, the same box the turn-backs below keep it in.
            double lon = 36.52 + 0.24 * unit(rng), lat = 55.06 + 0.09 * unit(rng);
            double heading = 6.283 * unit(rng);
            int stopLeft = 0;
            for (int k = 0; k < 100000; ++k) {
                // While a stop lasts, the position does not change, yet the point is still written
                // below. This gives the runs of repeated positions.
                if (stopLeft > 0) {
                    --stopLeft;
                } else {
                    // A 1% chance per moving point of starting a stop of 0–59 points, that is, up
                    // to about five minutes at 5 s a point.
                    if (unit(rng) < 0.01)
                        stopLeft = int(60 * unit(rng));
                    // A 10% chance of turning by up to ±1.5 radians.
                    if (unit(rng) < 0.1)
                        heading += (unit(rng) - 0.5) * 3.0;
                    // A step of 20–80 m. The longitude divisor is smaller than the latitude one,
                    // so a metre covers more degrees east–west than north–south.
                    const double metres = 20 + 60 * unit(rng);
                    lon += metres * std::cos(heading) / 63800.0;
                    lat += metres * std::sin(heading) / 111200.0;
                    // Leaving the box reflects the heading: π − heading flips the east–west part,
                    // and −heading flips the north–south part. The point that crossed the edge
                    // stays outside, and later steps head back in.
                    if (lon < 36.52 || lon > 36.76)
                        heading = 3.1416 - heading;
                    if (lat < 55.06 || lat > 55.15)
                        heading = -heading;
                }
                block.insert(block.end(), {double(k), lon, lat, 0.0, 0.0});
            }
            list.append(trackOf(std::move(block)));
        }
        return list;
    }();
    return fleet;
}

// ------------------------------------------------------------ projectors

class KartovexProjector : public TrackProjector {
public:
    // Wraps the two engine entry points. The batched flag chooses between one call for all points
    // and one call per point, so BM_Project can compare the two on the same data.
    KartovexProjector(KvPrintPointMapBatchFn batch, KvPrintPointMapFn single, int32_t handle, double ppm, double dx,
                      double dy, bool batched)
        : m_batch(batch)
        , m_single(single)
        , m_handle(handle)
        , m_ppm(ppm)
        , m_dx(dx)
        , m_dy(dy)
        , m_batched(batched)
    {
    }
    // The batch call gets a pointer to the first longitude (points + 1) and the stride, and writes
    // x,y pairs into xy. The single call gets longitude, then latitude, per point. Either way, the
    // offset is added afterwards and the result is rounded to whole pixels.
    void project(const double *points, int32_t n, double *xy) const override
    {
        if (m_batched) {
            m_batch(m_handle, m_ppm, points + 1, n, PointStride, xy);
        } else {
            for (int32_t k = 0; k < n; ++k)
                m_single(m_handle, m_ppm, points[PointStride * k + 1], points[PointStride * k + 2], &xy[2 * k],
                         &xy[2 * k + 1]);
        }
        for (int32_t k = 0; k < n; ++k) {
            xy[2 * k] = RoundHalfAway(xy[2 * k] + m_dx);
            xy[2 * k + 1] = RoundHalfAway(xy[2 * k + 1] + m_dy);
        }
    }

private:
    KvPrintPointMapBatchFn m_batch;
    KvPrintPointMapFn m_single;
    int32_t m_handle;
    double m_ppm, m_dx, m_dy;
    bool m_batched;
};

class TileProjector : public TrackProjector {
public:
    TileProjector(TnCoordsTransformBatchFn batch, TnCoordsTransformFn single, int32_t source, double left, double top,
                  bool batched)
        : m_batch(batch)
        , m_single(single)
        , m_source(source)
        , m_left(left)
        , m_top(top)
        , m_batched(batched)
    {
    }
    // Unlike KartovexProjector, the single call here takes latitude first (offset 2), then
    // longitude. The results are world pixels, so the view's left and top are subtracted to get
    // view pixels.
    void project(const double *points, int32_t n, double *xy) const override
    {
        if (m_batched) {
            m_batch(points + 1, n, PointStride, m_source, xy);
        } else {
            for (int32_t k = 0; k < n; ++k)
                m_single(points[PointStride * k + 2], points[PointStride * k + 1], m_source, &xy[2 * k],
                         &xy[2 * k + 1]);
        }
        for (int32_t k = 0; k < n; ++k) {
            xy[2 * k] = RoundHalfAway(xy[2 * k] - m_left);
            xy[2 * k + 1] = RoundHalfAway(xy[2 * k + 1] - m_top);
        }
    }

private:
    TnCoordsTransformBatchFn m_batch;
    TnCoordsTransformFn m_single;
    int32_t m_source;
    double m_left, m_top;
    bool m_batched;
};

// Degrees to pixels by a plain scale: the synthetic cases measure the
// overlay, not an engine.
class LinearProjector : public TrackProjector {
public:
    LinearProjector(double lon0, double lat0, double pixelsPerDegreeX, double pixelsPerDegreeY)
        : m_lon0(lon0)
        , m_lat0(lat0)
        , m_sx(pixelsPerDegreeX)
        , m_sy(pixelsPerDegreeY)
    {
    }
    // x grows with longitude and y grows as latitude falls, so north is up. For SynthCity, sx =
    // 1920 / 0.26 ≈ 7384.6 and sy = 10800. Longitude 36.64 gives (36.64 − 36.51) × 7384.6 = 960,
    // and latitude 55.105 gives (55.155 − 55.105) × 10800 = 540: the centre of the view.
    void project(const double *points, int32_t n, double *xy) const override
    {
        for (int32_t k = 0; k < n; ++k) {
            xy[2 * k] = RoundHalfAway((points[PointStride * k + 1] - m_lon0) * m_sx);
            xy[2 * k + 1] = RoundHalfAway((m_lat0 - points[PointStride * k + 2]) * m_sy);
        }
    }

private:
    double m_lon0, m_lat0, m_sx, m_sy;
};

// ------------------------------------------------------------ engines

struct Engines {
    QLibrary kartovexLibrary;
    QLibrary tilnovaLibrary;
    KvCreateMapFn createMap = nullptr;
    KvSetParametersFn setParameters = nullptr;
    KvPrintPointMapFn printPointMap = nullptr;
    KvPrintPointMapBatchFn printPointMapBatch = nullptr;
    TnDrawFromCasheFn drawFromCashe = nullptr;
    TnCoordsTransformFn coordsTransform = nullptr;
    TnCoordsTransformBatchFn coordsTransformBatch = nullptr;
    int32_t map = 0;
    double extent[4] = {0, 0, 0, 0};
    int32_t level = 0;

    // If either library fails to load, every function pointer stays null and map stays 0, so
    // ready() is false and the engine cases are skipped.
    Engines()
    {
        kartovexLibrary.setFileName(binPath(QStringLiteral(KARTOVEX_LIBRARY_FILE)));
        tilnovaLibrary.setFileName(binPath(QStringLiteral(TILNOVA_LIBRARY_FILE)));
        if (!kartovexLibrary.load() || !tilnovaLibrary.load())
            return;
        // QLibrary::resolve gives null for a missing symbol; ready() checks only some of the
        // pointers.
        createMap = reinterpret_cast<KvCreateMapFn>(kartovexLibrary.resolve("CreateMap"));
        setParameters = reinterpret_cast<KvSetParametersFn>(kartovexLibrary.resolve("SetParameters"));
        printPointMap = reinterpret_cast<KvPrintPointMapFn>(kartovexLibrary.resolve("PrintPointMap"));
        printPointMapBatch = reinterpret_cast<KvPrintPointMapBatchFn>(kartovexLibrary.resolve("PrintPointMapBatch"));
        drawFromCashe = reinterpret_cast<TnDrawFromCasheFn>(tilnovaLibrary.resolve("DrawFromCashe"));
        coordsTransform = reinterpret_cast<TnCoordsTransformFn>(tilnovaLibrary.resolve("CoordsTransform"));
        coordsTransformBatch =
            reinterpret_cast<TnCoordsTransformBatchFn>(tilnovaLibrary.resolve("CoordsTransformBatch"));
        const QByteArray path = QFile::encodeName(binPath(QStringLiteral("MapFile.mp")));
        // On success, createMap returns the map handle and fills the four extent values.
        // projectorFor uses [0],[1] and [2],[3] as two coordinate pairs of opposite corners.
        if (createMap)
            map = createMap(path.constData(), nullptr, nullptr, &extent[0], &extent[1], &extent[2], &extent[3], nullptr,
                            nullptr, nullptr, nullptr);
    }
    bool ready() const { return map > 0 && printPointMapBatch && coordsTransformBatch && drawFromCashe; }
};

// A single Engines, loaded on first use and shared by every benchmark.
Engines &engines()
{
    static Engines e;
    return e;
}

// The order matters: prepare and tracksFor treat every case from SynthCity on as synthetic, which
// needs no engine.
enum Case { FitPlain, CityPlain, FitPerspective, TileZoom1, TileZoom2, TileZoom3, SynthCity, SynthWorld };

// Indexed by Case, so the names must stay in enum order.
const char *caseName(int c)
{
    static const char *names[] = {"demo week, fit view",           "demo week, city view (x3)",
                                  "demo week, perspective view",   "demo week, tiles zoom 1",
                                  "demo week, tiles zoom 2",       "demo week, tiles zoom 3",
                                  "10 x 100000 points, town view", "10 x 100000 points, world view"};
    return names[c];
}

// The projector of a case, as the render thread would set it up.
std::unique_ptr<TrackProjector> projectorFor(int c, bool batched)
{
    Engines &e = engines();
    switch (c) {
    case FitPlain:
    case CityPlain:
    case FitPerspective: {
        const uint8_t view = c == FitPerspective ? 2 : 0;
        // First sets scale 1 with no offset, so the two extent corners can be measured in pixels
        // at unit scale.
        e.setParameters(e.map, 0, 0, 1.0, &e.level, 1.0, view);
        double l, b, r, t;
        e.printPointMap(e.map, 1.0, e.extent[0], e.extent[1], &l, &b);
        e.printPointMap(e.map, 1.0, e.extent[2], e.extent[3], &r, &t);
        // The fit scale is the smaller of the two ratios, so the whole extent fits. For an extent
        // 4000 × 3000 px at scale 1, min(1920/4000, 1080/3000) = min(0.48, 0.36) = 0.36. b − t is
        // used as the height because the corner from extent[1] comes out below the one from
        // extent[3].
        double ppm = std::min(ViewWidth / (r - l), ViewHeight / (b - t));
        if (c == CityPlain)
            ppm *= 3.0;
        double cx, cy;
        // The extent's centre is projected at the final scale. The truncated difference moves it
        // to (960, 540).
        e.printPointMap(e.map, ppm, (e.extent[0] + e.extent[2]) / 2, (e.extent[1] + e.extent[3]) / 2, &cx, &cy);
        const double dx = std::trunc(ViewWidth / 2 - cx), dy = std::trunc(ViewHeight / 2 - cy);
        // The engine gets the same scale and offset, and the projector also adds dx and dy itself
        // to the engine's output.
        e.setParameters(e.map, int32_t(dx), int32_t(dy), ppm, &e.level, 1.0, view);
        return std::make_unique<KartovexProjector>(e.printPointMapBatch, e.printPointMap, e.map, ppm, dx, dy, batched);
    }
    case TileZoom1:
    case TileZoom2:
    case TileZoom3: {
        // TileZoom1..3 map to zooms 1..3.
        const int zoom = 1 + (c - TileZoom1);
        TileRequestList requests{};
        // A draw at the case's zoom with no target; the request list it fills is freed at once.
        e.drawFromCashe(nullptr, 128, 128, 1, 1, zoom, 0, 1, 0, 0, nullptr, &requests, nullptr, nullptr, nullptr);
        tileRequestListClear(&requests);
        double wx, wy;
        // Latitude first, then longitude, as TileProjector's single call expects. The result is
        // the extent centre in world pixels, and left and top are chosen so that it lands
        // mid-view.
        e.coordsTransform((e.extent[1] + e.extent[3]) / 2, (e.extent[0] + e.extent[2]) / 2, 1, &wx, &wy);
        return std::make_unique<TileProjector>(e.coordsTransformBatch, e.coordsTransform, 1,
                                               std::trunc(wx) - ViewWidth / 2, std::trunc(wy) - ViewHeight / 2,
                                               batched);
    }
    case SynthCity:
        return std::make_unique<LinearProjector>(36.51, 55.155, ViewWidth / 0.26, ViewHeight / 0.1);
    default:
        // At 4 px a degree, the whole fleet falls on a few pixels near the top-left corner.
        // Longitude 36.6 gives (36.6 − 36) × 4 = 2.4, rounded to 2, and latitude 55.1 gives 1.6,
        // rounded to 2, so the cost is in the many points, not in long lines.
        return std::make_unique<LinearProjector>(36.0, 55.5, 4.0, 4.0);
    }
}

const TTrackList &tracksFor(int c)
{
    return c >= SynthCity ? syntheticFleet() : demoFleet();
}

// Synthetic cases always run. An engine case is skipped with an error when the engines are not
// ready or no demo track was read; the call also builds the demo fleet on first use.
bool prepare(benchmark::State &state, int c)
{
    if (c < SynthCity && (!engines().ready() || demoFleet().isEmpty())) {
        state.SkipWithError("engines or demo world missing from the build's bin folder");
        return false;
    }
    return true;
}

QImage background()
{
    QImage image(ViewWidth, ViewHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFFF0EEE4u);
    return image;
}

// "inside" is the share of vertices whose OutsideCode is 0; an empty vertex list gives 0 instead
// of dividing by zero. Items are iterations × points, so throughput is in input points, not drawn
// vertices.
void report(benchmark::State &state, const TTrackList &tracks, const std::vector<TPixelDrawTrack> &vertices)
{
    std::size_t inside = 0;
    for (const auto &v : vertices)
        inside += OutsideCode(v.x, v.y, ViewWidth, ViewHeight) == 0 ? 1 : 0;
    state.counters["points"] = double(pointCount(tracks));
    state.counters["vertices"] = double(vertices.size());
    state.counters["inside"] = vertices.empty() ? 0.0 : double(inside) / double(vertices.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pointCount(tracks)));
    state.SetLabel(caseName(int(state.range(0))));
}

// range(1) picks batched (non-zero) or one engine call a point. The stop and dragging flags are
// never set, so projection always runs to the end. The vertex vector is reused across iterations.
void BM_Project(benchmark::State &state)
{
    const int c = int(state.range(0));
    if (!prepare(state, c))
        return;
    const bool batched = state.range(1) != 0;
    const auto projector = projectorFor(c, batched);
    const TTrackList &tracks = tracksFor(c);
    std::vector<TPixelDrawTrack> vertices;
    std::atomic<int32_t> stop{0};
    std::atomic<bool> dragging{false};
    for (auto _ : state) {
        ProjectTracks(tracks, *projector, ViewWidth, ViewHeight, stop, dragging, vertices);
        benchmark::DoNotOptimize(vertices.data());
    }
    report(state, tracks, vertices);
    // Replaces the label that report set, adding the call mode.
    state.SetLabel(std::string(caseName(c)) + (batched ? ", batched" : ", a call a point"));
}

// Projection runs inside the timed loop. The image is never cleared, so each iteration draws over
// the last one's pixels.
void BM_Overlay(benchmark::State &state)
{
    const int c = int(state.range(0));
    if (!prepare(state, c))
        return;
    const auto projector = projectorFor(c, true);
    const TTrackList &tracks = tracksFor(c);
    QImage image = background();
    std::vector<TPixelDrawTrack> vertices;
    std::atomic<int32_t> stop{0};
    std::atomic<bool> dragging{false};
    for (auto _ : state) {
        ProjectTracks(tracks, *projector, ViewWidth, ViewHeight, stop, dragging, vertices);
        DrawTrackPass(image, vertices, TrackOutlinePen, stop);
        DrawTrackPass(image, vertices, TrackLinePen, stop);
        benchmark::ClobberMemory();
    }
    report(state, tracks, vertices);
}

// Fixed at two iterations at registration. A new painter is made each iteration, and the two pens
// are drawn in the same order as in BM_Overlay.
void BM_QPainter(benchmark::State &state)
{
    const int c = int(state.range(0));
    if (!prepare(state, c))
        return;
    const auto projector = projectorFor(c, true);
    const TTrackList &tracks = tracksFor(c);
    QImage image = background();
    std::vector<TPixelDrawTrack> vertices;
    std::atomic<int32_t> stop{0};
    std::atomic<bool> dragging{false};
    for (auto _ : state) {
        ProjectTracks(tracks, *projector, ViewWidth, ViewHeight, stop, dragging, vertices);
        QPainter painter(&image);
        for (const TrackPen &pen : {TrackOutlinePen, TrackLinePen}) {
            painter.setPen(QPen(QColor::fromRgba(pen.argb), pen.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPolygon run;
            // Runs to vertices.size() inclusive, so the last run is flushed. A vertex whose lineTo
            // is false closes the run before it and starts a new one, and a run of one vertex is
            // not drawn. Flags f,t,t,f,f,t give the runs {0,1,2}, {3} and {4,5}; only the first
            // and last are drawn.
            for (std::size_t i = 0; i <= vertices.size(); ++i) {
                if (i == vertices.size() || !vertices[i].lineTo) {
                    if (run.size() > 1)
                        painter.drawPolyline(run);
                    run.clear();
                }
                if (i < vertices.size())
                    run << QPoint(vertices[i].x, vertices[i].y);
            }
        }
        // Ends the painter inside the timed loop, so all drawing is counted in the iteration.
        painter.end();
        benchmark::ClobberMemory();
    }
    report(state, tracks, vertices);
}

// The two passes alone over vertices projected once.
void BM_Passes(benchmark::State &state)
{
    // Projection happens once, before the loop, so only the two passes are timed.
    const int c = int(state.range(0));
    if (!prepare(state, c))
        return;
    const TTrackList &tracks = tracksFor(c);
    std::vector<TPixelDrawTrack> vertices;
    std::atomic<int32_t> stop{0};
    std::atomic<bool> dragging{false};
    ProjectTracks(tracks, *projectorFor(c, true), ViewWidth, ViewHeight, stop, dragging, vertices);
    QImage image = background();
    for (auto _ : state) {
        DrawTrackPass(image, vertices, TrackOutlinePen, stop);
        DrawTrackPass(image, vertices, TrackLinePen, stop);
        benchmark::ClobberMemory();
    }
    report(state, tracks, vertices);
}

// One argument per case, all eight.
void allCases(benchmark::internal::Benchmark *b)
{
    for (int c = FitPlain; c <= SynthWorld; ++c)
        b->Args({c});
}

} // namespace

BENCHMARK(BM_Overlay)->Apply(allCases)->Unit(benchmark::kMillisecond);
// QPainter gets two fixed iterations.
BENCHMARK(BM_QPainter)->Apply(allCases)->Unit(benchmark::kMillisecond)->Iterations(2);
// Three cases: two engine views and the synthetic town.
BENCHMARK(BM_Passes)->Args({FitPlain})->Args({CityPlain})->Args({SynthCity})->Unit(benchmark::kMillisecond);
// Four cases times batched or not: eight runs.
BENCHMARK(BM_Project)
    ->ArgsProduct({{FitPlain, FitPerspective, TileZoom2, SynthCity}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The QGuiApplication exists before any benchmark creates an image or a painter, and lasts the
// whole run.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
