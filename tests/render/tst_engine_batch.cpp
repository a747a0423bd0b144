// The engines' batch conversions, loaded by name as the program loads them:
// every point of a block gets exactly the single-point result.
#include "engines/engine_abi.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Track points as the tracking server delivers them: five doubles a point,
// longitude and latitude second and third. Repeated points (a parked
// vehicle) and points far off the map are among them.
std::vector<double> trackBlock()
{
    // 300 points along a slightly wavy line, five repeats of one spot, two extreme points, that
    // spot again and (0, 0): 309 points, 1545 doubles.
    std::vector<double> block;
    auto add = [&](double lon, double lat) { block.insert(block.end(), {40000.0, lon, lat, 12.5, 3.0}); };
    for (int k = 0; k < 300; ++k)
        add(36.52 + 0.0011 * k + 0.0002 * std::sin(k), 55.06 + 0.0007 * k);
    for (int k = 0; k < 5; ++k)
        add(36.7, 55.1);
    add(-179.5, -84.0);
    add(179.9, 89.9);
    add(36.7, 55.1);
    add(0.0, 0.0);
    return block;
}

// Points in the block are 5 doubles apart.
constexpr int32_t Stride = 5;

} // namespace

// Loads both engine libraries once for all tests; the temporary folder holds the map file that the
// first engine opens.
class EngineBatchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void kartovexBatchEqualsPrintPointMap_data();
    void kartovexBatchEqualsPrintPointMap();
    void tilnovaBatchEqualsCoordsTransform_data();
    void tilnovaBatchEqualsCoordsTransform();

private:
    QLibrary m_kartovex;
    QLibrary m_tilnova;
    QTemporaryDir m_temp;
};

void EngineBatchTest::initTestCase()
{
    // The folder and library file names come from compile-time macros.
    const QDir bin(QStringLiteral(POLYTRACE_BIN_DIR));
    m_kartovex.setFileName(bin.filePath(QStringLiteral(KARTOVEX_LIBRARY_FILE)));
    m_tilnova.setFileName(bin.filePath(QStringLiteral(TILNOVA_LIBRARY_FILE)));
    QVERIFY2(m_kartovex.load(), qPrintable(m_kartovex.errorString()));
    QVERIFY2(m_tilnova.load(), qPrintable(m_tilnova.errorString()));
    QVERIFY(m_temp.isValid());
}

void EngineBatchTest::kartovexBatchEqualsPrintPointMap_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<double>("pixelsPerMetre");
    QTest::newRow("plain") << 0 << 0.1;
    QTest::newRow("isometric") << 1 << 0.1;
    QTest::newRow("perspective") << 2 << 0.1;
    QTest::newRow("perspective zoomed in") << 2 << 40.0;
}

void EngineBatchTest::kartovexBatchEqualsPrintPointMap()
{
    QFETCH(int, view);
    QFETCH(double, pixelsPerMetre);
    // Each function is looked up by its exported name and cast to the typedef from engine_abi.h; a
    // missing export leaves a null pointer that the QVERIFY below catches.
    const auto createMap = reinterpret_cast<KvCreateMapFn>(m_kartovex.resolve("CreateMap"));
    const auto closeMap = reinterpret_cast<KvCloseMapHandleFn>(m_kartovex.resolve("CloseMapHandle"));
    const auto setParameters = reinterpret_cast<KvSetParametersFn>(m_kartovex.resolve("SetParameters"));
    const auto printPointMap = reinterpret_cast<KvPrintPointMapFn>(m_kartovex.resolve("PrintPointMap"));
    const auto batch = reinterpret_cast<KvPrintPointMapBatchFn>(m_kartovex.resolve("PrintPointMapBatch"));
    QVERIFY(createMap && closeMap && setParameters && printPointMap && batch);

    const QString path = m_temp.filePath(QStringLiteral("city.mp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes a one-level map with a single polygon around the track's start, so the engine has a
    // map to open.
    file.write("[IMG ID]\nLevels=1\nLevel0=24\n[END-IMG ID]\n"
               "[POLYGON]\nType=0x50\nData0=(55.06,36.52),(55.06,36.76),(55.15,36.76),(55.15,36.52)\n[END]\n");
    file.close();
    const QByteArray name = QFile::encodeName(path);
    // Only the path is given; all the other arguments are null. A positive handle means the map
    // opened.
    const int32_t h = createMap(name.constData(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    QVERIFY(h > 0);
    const int32_t level = 0;
    // The view type is the last argument. The same pixelsPerMetre is passed again to each
    // conversion below.
    setParameters(h, 123, -45, pixelsPerMetre, &level, 1.0, uint8_t(view));

    const std::vector<double> block = trackBlock();
    const int32_t count = int32_t(block.size()) / Stride;
    // Each output slot starts at -1, so a slot the batch leaves unwritten shows up in the
    // comparison.
    std::vector<double> xy(2 * std::size_t(count), -1.0);
    // The input starts at the first longitude and steps 5 doubles from point to point; results
    // come back as x, y pairs.
    batch(h, pixelsPerMetre, block.data() + 1, count, Stride, xy.data());
    for (int32_t k = 0; k < count; ++k) {
        double x = 0, y = 0;
        printPointMap(h, pixelsPerMetre, block[Stride * k + 1], block[Stride * k + 2], &x, &y);
        QCOMPARE(xy[2 * k], x);
        QCOMPARE(xy[2 * k + 1], y);
    }
    closeMap(h);
    // An unknown handle gives zeros, like the single-point form.
    batch(h, pixelsPerMetre, block.data() + 1, count, Stride, xy.data());
    // All 618 outputs, 2 for each of 309 points, must be zero.
    QCOMPARE(std::count(xy.begin(), xy.end(), 0.0), std::ptrdiff_t(xy.size()));
}

void EngineBatchTest::tilnovaBatchEqualsCoordsTransform_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("source");
    QTest::newRow("zoom 1, spherical") << 1 << 1;
    QTest::newRow("zoom 3, spherical") << 3 << 2;
    QTest::newRow("zoom 3, ellipsoidal") << 3 << 9;
    QTest::newRow("zoom 17, ellipsoidal") << 17 << 8;
    QTest::newRow("zoom 20, spherical") << 20 << 1;
}

void EngineBatchTest::tilnovaBatchEqualsCoordsTransform()
{
    QFETCH(int, zoom);
    QFETCH(int, source);
    const auto drawFromCashe = reinterpret_cast<TnDrawFromCasheFn>(m_tilnova.resolve("DrawFromCashe"));
    const auto coordsTransform = reinterpret_cast<TnCoordsTransformFn>(m_tilnova.resolve("CoordsTransform"));
    const auto batch = reinterpret_cast<TnCoordsTransformBatchFn>(m_tilnova.resolve("CoordsTransformBatch"));
    QVERIFY(drawFromCashe && coordsTransform && batch);

    // The conversions use the zoom of the last draw.
    TileRequestList requests{};
    // Draws a 128 × 128 view at the row's zoom and source only to set the zoom the conversions
    // use. The request list the draw filled is cleared right after.
    drawFromCashe(nullptr, 128, 128, 1, 1, zoom, 0, source, 0, 0, nullptr, &requests, nullptr, nullptr, nullptr);
    tileRequestListClear(&requests);

    const std::vector<double> block = trackBlock();
    const int32_t count = int32_t(block.size()) / Stride;
    std::vector<double> xy(2 * std::size_t(count), -1.0);
    // The batch reads from the longitude pointer, while the single-point call takes latitude
    // first, then longitude.
    batch(block.data() + 1, count, Stride, source, xy.data());
    for (int32_t k = 0; k < count; ++k) {
        double x = 0, y = 0;
        coordsTransform(block[Stride * k + 2], block[Stride * k + 1], source, &x, &y);
        QCOMPARE(xy[2 * k], x);
        QCOMPARE(xy[2 * k + 1], y);
    }
}

// No QApplication is created; the test only loads libraries and calls their functions.
QTEST_APPLESS_MAIN(EngineBatchTest)
#include "tst_engine_batch.moc"
