// Engines without the optional *Batch exports, loaded by the program's own
// binding: they load, and the track projectors give, a call a point, the
// pixels the one-point functions give.
#include "map/engine_binding.h"
#include "map/map_projectors.h"
#include "map/map_viewport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

namespace {

// Track points as the tracking server delivers them: five doubles a point,
// longitude second and latitude third; a parked run and a far-off point too.
std::vector<double> trackBlock()
{
    std::vector<double> block;
    // Each point appends five doubles: a leading 40000.0, then longitude, latitude, 12.5 and 3.0,
    // so per point offset 1 is longitude and offset 2 latitude, as the reference calls below read
    // them.
    auto add = [&](double lon, double lat) { block.insert(block.end(), {40000.0, lon, lat, 12.5, 3.0}); };
    // Forty points step 0.011° east and 0.007° north from (36.02, 54.05); the fortieth lands at
    // about (36.449, 54.323).
    for (int k = 0; k < 40; ++k)
        add(36.02 + 0.011 * k, 54.05 + 0.007 * k);
    // Three identical points must project to identical pixels like any other point.
    for (int k = 0; k < 3; ++k)
        add(36.3, 54.2);
    // A point near the antimeridian and far south lies well outside the small test map and the
    // tile view.
    add(-179.5, -84.0);
    return block;
}

// Counts and per-point offsets use this stride; with five doubles a point, the 220-double block
// gives 44 points.
constexpr int32_t Stride = TrackProjector::PointStride;

} // namespace

class EngineFallbackTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void enginesLoadWithoutBatchExports();
    void vectorProjectionFallsBackToPrintPointMap_data();
    void vectorProjectionFallsBackToPrintPointMap();
    void tileProjectionFallsBackToCoordsTransform();

private:
    // Holds the written .mp file and the cache folder; QTemporaryDir deletes it when the test
    // object goes away.
    QTemporaryDir m_temp;
};

void EngineFallbackTest::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // The tile engine's default cache folder lies below XDG_CACHE_HOME.
    qputenv("XDG_CACHE_HOME", m_temp.filePath(QStringLiteral("cache")).toUtf8());
    // The environment variable is set first so the engines loaded here find the temporary cache
    // folder.
    LoadMapEngines(QStringLiteral(POLYTRACE_WITHOUT_BATCH_DIR "/"));
}

void EngineFallbackTest::cleanupTestCase()
{
    UnloadMapEngines();
}

void EngineFallbackTest::enginesLoadWithoutBatchExports()
{
    // Both engines must load and still expose their one-point exports, while the batch pointers
    // stay null; the projector tests below rely on those nulls to reach the per-point fallback.
    QVERIFY(MapEngines.Kartovex.Loaded);
    QVERIFY(MapEngines.Tilnova.Loaded);
    QVERIFY(MapEngines.Kartovex.PrintPointMap);
    QVERIFY(MapEngines.Tilnova.CoordsTransform);
    QVERIFY(!MapEngines.Kartovex.PrintPointMapBatch);
    QVERIFY(!MapEngines.Tilnova.CoordsTransformBatch);
}

void EngineFallbackTest::vectorProjectionFallsBackToPrintPointMap_data()
{
    // Each row runs the vector test once; viewType reaches SetParameters as a uint8_t.
    QTest::addColumn<int>("viewType");
    QTest::addColumn<double>("pixelsPerMetre");
    QTest::newRow("plain") << 0 << 0.01;
    QTest::newRow("perspective zoomed in") << 2 << 2.0;
}

void EngineFallbackTest::vectorProjectionFallsBackToPrintPointMap()
{
    QFETCH(int, viewType);
    QFETCH(double, pixelsPerMetre);
    const QString path = m_temp.filePath(QStringLiteral("small.mp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A minimal map is written: UTF-8 code page, two levels and one triangle polygon near the
    // track's start, so CreateMap has a real file to open.
    file.write("[IMG ID]\nCodePage=65001\nLevels=2\nLevel0=24\nLevel1=20\n[END-IMG ID]\n"
               "[POLYGON]\nType=0x50\nData0=(54.0,36.0),(54.0,36.5),(54.5,36.5)\n[END]\n");
    file.close();
    const TKartovexEngine &engine = MapEngines.Kartovex;
    TMapViewport view;
    view.Mode = MapMode::Vector;
    // The path goes in the local 8-bit file encoding; every other argument is null, and a positive
    // handle means the map opened.
    view.MapHandle = engine.CreateMap(QFile::encodeName(path).constData(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
    QVERIFY(view.MapHandle > 0);
    // These viewport values must match the ones passed to SetParameters, because the expected
    // pixels below add DeltaxMouse and DeltayMouse to the engine's raw output.
    view.PixelNaMetr = pixelsPerMetre;
    view.DeltaxMouse = 400.0;
    view.DeltayMouse = -250.0;
    const int32_t level = 0;
    engine.SetParameters(view.MapHandle, 400, -250, pixelsPerMetre, &level, 1.0, uint8_t(viewType));

    const std::vector<double> block = trackBlock();
    const int32_t count = int32_t(block.size()) / Stride;
    // Slots are prefilled with -1.0 so a pair the projector never writes fails the comparison.
    std::vector<double> xy(2 * std::size_t(count), -1.0);
    const auto projector = MakeTrackProjector(view);
    QVERIFY(projector);
    projector->project(block.data(), count, xy.data());
    for (int32_t k = 0; k < count; ++k) {
        double x = 0, y = 0;
        // Reference pixels come one point at a time, passing longitude (offset 1) and then
        // latitude (offset 2).
        engine.PrintPointMap(view.MapHandle, pixelsPerMetre, block[std::size_t(k) * Stride + 1],
                             block[std::size_t(k) * Stride + 2], &x, &y);
        // Expected x is the engine's x plus the offset, rounded half away from zero: x = 12.5
        // gives 412.5, then 413.
        QCOMPARE(xy[2 * std::size_t(k)], RoundHalfAway(x + view.DeltaxMouse));
        QCOMPARE(xy[2 * std::size_t(k) + 1], RoundHalfAway(y + view.DeltayMouse));
    }
    engine.CloseMapHandle(view.MapHandle);
}

void EngineFallbackTest::tileProjectionFallsBackToCoordsTransform()
{
    const TTilnovaEngine &engine = MapEngines.Tilnova;
    TMapViewport view;
    view.Mode = MapMode::Tile;
    view.ActiveTileSource = 8; // ellipsoidal Mercator
    view.ViewWidth = 800;
    view.ViewHeight = 600;
    view.DeltaXMouseGe = 1234;
    view.DeltaYMouseGe = 777;

    const std::vector<double> block = trackBlock();
    const int32_t count = int32_t(block.size()) / Stride;
    std::vector<double> xy(2 * std::size_t(count), -1.0);
    const auto projector = MakeTrackProjector(view);
    QVERIFY(projector);
    projector->project(block.data(), count, xy.data());
    // The origin is the view's top-left in tile pixels: 1234 - 400 = 834 and 777 - 300 = 477.
    const double originX = view.DeltaXMouseGe - view.ViewWidth / 2;
    const double originY = view.DeltaYMouseGe - view.ViewHeight / 2;
    for (int32_t k = 0; k < count; ++k) {
        double x = 0, y = 0;
        // CoordsTransform takes latitude first and longitude second, the reverse of PrintPointMap,
        // plus the tile source.
        engine.CoordsTransform(block[std::size_t(k) * Stride + 2], block[std::size_t(k) * Stride + 1],
                               view.ActiveTileSource, &x, &y);
        // Expected x is the transformed x minus the origin, rounded: x = 900.4 gives 66.4, then
        // 66.
        QCOMPARE(xy[2 * std::size_t(k)], RoundHalfAway(x - originX));
        QCOMPARE(xy[2 * std::size_t(k) + 1], RoundHalfAway(y - originY));
    }
}

QTEST_GUILESS_MAIN(EngineFallbackTest)
#include "tst_engine_fallback.moc"
