// libKartovex.so loaded by name from the build's bin directory, as the
// program loads it, and driven through its C entry points only.
#include "engines/engine_abi.h"
#include "tests/support/shared_data.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// Entry points resolved once in initTestCase, which checks all six are non-null, so the test slots
// call through them without further checks.
struct Kartovex {
    KvCreateMapFn createMap = nullptr;
    KvCloseMapHandleFn closeMapHandle = nullptr;
    KvSetParametersFn setParameters = nullptr;
    KvDrawMapFn drawMap = nullptr;
    KvPrintPointMapFn printPointMap = nullptr;
    KvInversePointDllFn inversePointDll = nullptr;
};

// Rounding of the program's GeoToScreen: half away from zero.
double roundHalfAway(double v)
{
    // Ties round away from zero: 2.5 gives trunc(3.0) = 3, -2.5 gives trunc(-3.0) = -3, and 2.4
    // gives trunc(2.9) = 2. The test then compares the pixel found this way with the centroid of
    // the drawn symbol.
    return v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
}

QString dataDir()
{
    // Folder of the shared real map sheets. Each test that uses it checks QFile::exists first,
    // then either skips or writes a small map of its own instead.
    return QString::fromStdString(polytrace::test::sharedDataPath("mp"));
}

} // namespace

// Loads the library once for every slot. Each map a slot writes goes into m_temp, and each handle
// a slot opens is closed before the slot ends.
class KartovexLibraryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportsEveryEntryPoint();
    void opensRealMap_data();
    void opensRealMap();
    void drawsDemoCityInEveryView_data();
    void drawsDemoCityInEveryView();
    void refusesWhatIsNotAMap_data();
    void refusesWhatIsNotAMap();
    void roundTripsInEveryView_data();
    void roundTripsInEveryView();
    void drawnPointLiesWherePrintPointMapSays_data();
    void drawnPointLiesWherePrintPointMapSays();
    void levelPickedThroughTheAddressAtDrawTime();
    void extremeViewsAreHarmless_data();
    void extremeViewsAreHarmless();
    void stopFlagEndsDrawing();
    void conversionsWhileDrawingOnAnotherThread();

private:
    int32_t openMap(const QString &path, double *extent = nullptr, int32_t *levels = nullptr);
    QString writeMap(const QByteArray &text);

    QLibrary m_library;
    Kartovex m_kv;
    QTemporaryDir m_temp;
};

void KartovexLibraryTest::initTestCase()
{
    m_library.setFileName(QDir(QStringLiteral(KARTOVEX_BIN_DIR)).filePath(QStringLiteral(KARTOVEX_LIBRARY_FILE)));
    // A failure in initTestCase stops QTest from running any test function, so a missing library
    // ends the run here.
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    m_kv.createMap = reinterpret_cast<KvCreateMapFn>(m_library.resolve("CreateMap"));
    m_kv.closeMapHandle = reinterpret_cast<KvCloseMapHandleFn>(m_library.resolve("CloseMapHandle"));
    m_kv.setParameters = reinterpret_cast<KvSetParametersFn>(m_library.resolve("SetParameters"));
    m_kv.drawMap = reinterpret_cast<KvDrawMapFn>(m_library.resolve("DrawMap"));
    m_kv.printPointMap = reinterpret_cast<KvPrintPointMapFn>(m_library.resolve("PrintPointMap"));
    m_kv.inversePointDll = reinterpret_cast<KvInversePointDllFn>(m_library.resolve("InversePointDll"));
    QVERIFY(m_kv.createMap && m_kv.closeMapHandle && m_kv.setParameters && m_kv.drawMap && m_kv.printPointMap &&
            m_kv.inversePointDll);
    QVERIFY(m_temp.isValid());
}

void KartovexLibraryTest::cleanupTestCase()
{
    m_library.unload();
}

void KartovexLibraryTest::exportsEveryEntryPoint()
{
    // These exports are only checked for presence; apart from SaveToFile, no slot here calls them.
    for (const char *name : {"SetGetTypeProjections", "FunctionSelectingObjectsDll", "ChangeProjectionAndPriority",
                             "PrioritySetGet", "SaveToFile"})
        QVERIFY2(m_library.resolve(name), name);
    const auto saveToFile = reinterpret_cast<KvSaveToFileFn>(m_library.resolve("SaveToFile"));
    // 12345 is a handle CreateMap never returned and the path is not writable, so 0 is expected.
    QCOMPARE(saveToFile(12345, "/nonexistent"), 0);
}

int32_t KartovexLibraryTest::openMap(const QString &path, double *extent, int32_t *levels)
{
    // CreateMap fills every out-argument. The caller gets the extent and level range only when it
    // passes a pointer. Extent order is minLon, minLat, maxLon, maxLat, and levels are the lowest
    // and highest used. A refused map returns handle 0.
    char text1[1024] = "x", text2[1024] = "x";
    double e[4] = {0, 0, 0, 0};
    int32_t lv[2] = {-1, -1};
    uint8_t f1 = 0, f2 = 0;
    const QByteArray name = QFile::encodeName(path);
    const int32_t h =
        m_kv.createMap(name.constData(), text1, text2, &e[0], &e[1], &e[2], &e[3], &lv[0], &lv[1], &f1, &f2);
    if (extent)
        std::copy(e, e + 4, extent);
    if (levels)
        std::copy(lv, lv + 2, levels);
    return h;
}

QString KartovexLibraryTest::writeMap(const QByteArray &text)
{
    // The counter is static, so every map written in the run gets a fresh name in m_temp. An empty
    // string is returned when the file cannot be created. QFile closes and flushes on destruction,
    // before the caller opens the path.
    static int counter = 0;
    QString path = m_temp.filePath(QStringLiteral("map%1.mp").arg(++counter));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text);
    return path;
}

void KartovexLibraryTest::opensRealMap_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("minLon");
    QTest::addColumn<double>("minLat");
    QTest::addColumn<double>("maxLon");
    QTest::addColumn<double>("maxLat");
    // Each sheet spans about half a degree of longitude and a third of a degree of latitude, e.g.
    // 36.4980 to 36.9982 and 54.6666 to 55.0000.
    QTest::newRow("n37-038") << "n37-038.mp" << 36.4980 << 54.6666 << 36.9982 << 55.0000;
    QTest::newRow("n37-074") << "n37-074.mp" << 36.4982 << 53.6666 << 36.9982 << 53.9999;
    QTest::newRow("n37-043") << "n37-043.mp" << 38.9981 << 54.6666 << 39.4982 << 54.9999;
}

void KartovexLibraryTest::opensRealMap()
{
    QFETCH(QString, file);
    QFETCH(double, minLon);
    QFETCH(double, minLat);
    QFETCH(double, maxLon);
    QFETCH(double, maxLat);
    const QString path = dataDir() + QLatin1Char('/') + file;
    if (!QFile::exists(path))
        QSKIP(qPrintable(QStringLiteral("real map not found: %1").arg(path)));
    double e[4];
    int32_t levels[2];
    const int32_t h = openMap(path, e, levels);
    QVERIFY(h > 0);
    // Tolerance is 1e-4 degrees, enough for the four decimals written in the rows.
    QVERIFY(std::fabs(e[0] - minLon) < 1e-4);
    QVERIFY(std::fabs(e[1] - minLat) < 1e-4);
    QVERIFY(std::fabs(e[2] - maxLon) < 1e-4);
    QVERIFY(std::fabs(e[3] - maxLat) < 1e-4);
    QCOMPARE(levels[0], 0);
    QCOMPARE(levels[1], 2); // Levels=4, but nothing on these sheets reaches level 3
    m_kv.closeMapHandle(h);
}

void KartovexLibraryTest::drawsDemoCityInEveryView_data()
{
    QTest::addColumn<int>("view");
    QTest::newRow("plain") << 0;
    QTest::newRow("isometric") << 1;
    QTest::newRow("perspective") << 2;
}

void KartovexLibraryTest::drawsDemoCityInEveryView()
{
    // The demo generator writes its city beside the program at build time.
    QFETCH(int, view);
    const QString path = QStringLiteral(KARTOVEX_BIN_DIR "/MapFile.mp");
    if (!QFile::exists(path))
        QSKIP("demo city map not generated (build the demo-world target)");
    double e[4];
    int32_t levels[2];
    const int32_t h = openMap(path, e, levels);
    QVERIFY(h > 0);
    QVERIFY(e[0] < e[2] && e[1] < e[3]);
    QVERIFY(levels[0] <= levels[1]);
    // Fitted as the program fits a freshly opened map, at the most detailed level.
    const int width = 800, height = 600;
    // The scale is the picture height divided by the latitude span times the constant product. For
    // example, a span of 0.1 gives 600 / (0.1 · π · 35315.43) ≈ 0.054.
    const double ppm = height / ((e[3] - e[1]) * 3.141592653589793 * 35315.43);
    const int32_t level = levels[0];
    double cx, cy;
    m_kv.printPointMap(h, ppm, (e[0] + e[2]) / 2, (e[1] + e[3]) / 2, &cx, &cy);
    // The cast truncates toward zero, so the map centre lands within one pixel of (400, 300).
    const int32_t ox = static_cast<int32_t>(width / 2 - cx), oy = static_cast<int32_t>(height / 2 - cy);
    m_kv.setParameters(h, ox, oy, ppm, &level, 1.0, static_cast<uint8_t>(view));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const EngineBitmap bitmap{image.bits(), width, height, static_cast<int32_t>(image.bytesPerLine())};
    // A null notifier and a null stop pointer are accepted, and 1 means the draw ran to the end.
    QCOMPARE(m_kv.drawMap(h, &bitmap, 0, 0, nullptr, nullptr), 1);
    QSet<QRgb> colours;
    // Sampling every 7th pixel both ways gives 115 × 86 samples. More than 50 distinct colours are
    // required among them.
    for (int y = 0; y < height; y += 7)
        for (int x = 0; x < width; x += 7)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 50, "the city looks empty");
    // The map's corners come back where they were put.
    for (const auto &[lon, lat] : {std::pair{e[0], e[1]}, std::pair{e[2], e[3]}}) {
        double x, y, lon2, lat2;
        m_kv.printPointMap(h, ppm, lon, lat, &x, &y);
        // PrintPointMap leaves the offset out and InversePointDll takes screen coordinates, so the
        // offset is added between the two.
        m_kv.inversePointDll(h, &lon2, &lat2, x + ox, y + oy);
        QVERIFY(std::fabs(lon2 - lon) < 1e-9 && std::fabs(lat2 - lat) < 1e-9);
    }
    m_kv.closeMapHandle(h);
}

void KartovexLibraryTest::refusesWhatIsNotAMap_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("0-byte file") << QByteArray() << true;
    QTest::newRow("text") << QByteArray("hello\nworld\n") << true;
    QTest::newRow("header only") << QByteArray("[IMG ID]\nName=x\n[END-IMG ID]\n") << true;
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << true;
}

void KartovexLibraryTest::refusesWhatIsNotAMap()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    // In the missing-file row nothing is written, so the path names no file.
    const QString path = exists ? writeMap(content) : m_temp.filePath(QStringLiteral("absent.mp"));
    QCOMPARE(openMap(path), 0);
    // A null path is also refused, and this is checked again in every row.
    QCOMPARE(m_kv.createMap(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
             0);
}

void KartovexLibraryTest::roundTripsInEveryView_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<double>("pixelsPerMetre");
    QTest::newRow("plain") << 0 << 0.02;
    QTest::newRow("isometric") << 1 << 0.02;
    QTest::newRow("perspective") << 2 << 0.02;
    QTest::newRow("perspective zoomed in") << 2 << 3.0;
    QTest::newRow("unknown type is plain") << 7 << 0.5;
}

void KartovexLibraryTest::roundTripsInEveryView()
{
    QFETCH(int, view);
    QFETCH(double, pixelsPerMetre);
    // Data0 pairs are (lat, lon), so the map's extent is 36.5–37.0 by 54.6–55.0. The grid below
    // reaches beyond that extent on every side, so the round trip must hold outside the map too.
    const QString path =
        writeMap("[IMG ID]\nLevels=1\nLevel0=24\n[END-IMG ID]\n"
                 "[POLYGON]\nType=0x50\nData0=(54.6,36.5),(54.6,37.0),(55.0,37.0),(55.0,36.5)\n[END]\n");
    const int32_t h = openMap(path);
    QVERIFY(h > 0);
    const int32_t level = 0;
    // Odd offsets with one of them negative: a conversion that dropped or mixed up either offset
    // would break the round trip.
    const int32_t ox = 317, oy = -211;
    m_kv.setParameters(h, ox, oy, pixelsPerMetre, &level, 1.0, static_cast<uint8_t>(view));
    for (double lat = 54.0; lat <= 55.6; lat += 0.1) {
        for (double lon = 36.0; lon <= 37.5; lon += 0.1) {
            double x, y, lon2 = 0, lat2 = 0;
            m_kv.printPointMap(h, pixelsPerMetre, lon, lat, &x, &y);
            m_kv.inversePointDll(h, &lon2, &lat2, x + ox, y + oy);
            QVERIFY2(
                std::fabs(lon2 - lon) < 1e-9 && std::fabs(lat2 - lat) < 1e-9,
                qPrintable(
                    QStringLiteral("%1 %2 -> %3 %4").arg(lon).arg(lat).arg(lon2, 0, 'g', 15).arg(lat2, 0, 'g', 15)));
        }
    }
    // The program zooms at a point by setting the offset to keep it in place:
    // that only works when the projected pixel ignores the offset.
    double x1, y1, x2, y2;
    m_kv.printPointMap(h, pixelsPerMetre, 36.7, 54.8, &x1, &y1);
    m_kv.setParameters(h, 0, 0, pixelsPerMetre, &level, 1.0, static_cast<uint8_t>(view));
    m_kv.printPointMap(h, pixelsPerMetre, 36.7, 54.8, &x2, &y2);
    // Exact equality: the projected pixel must not move at all when only the offset changes.
    QCOMPARE(x1, x2);
    QCOMPARE(y1, y2);
    m_kv.closeMapHandle(h);
}

void KartovexLibraryTest::drawnPointLiesWherePrintPointMapSays_data()
{
    QTest::addColumn<int>("view");
    QTest::newRow("plain") << 0;
    QTest::newRow("isometric") << 1;
    QTest::newRow("perspective") << 2;
}

void KartovexLibraryTest::drawnPointLiesWherePrintPointMapSays()
{
    QFETCH(int, view);
    // A pale background area gives the map its extent; dark dots are the references.
    const QList<QPointF> refs{{36.55, 54.65}, {36.95, 54.97}, {36.75, 54.82}, {36.52, 54.98}, {36.97, 54.66}};
    QByteArray text = "[IMG ID]\nLevels=1\nLevel0=24\n[END-IMG ID]\n"
                      "[POLYGON]\nType=0x4b\nData0=(54.6,36.5),(54.6,37.0),(55.0,37.0),(55.0,36.5)\n[END]\n";
    for (const QPointF &p : refs)
        text += QStringLiteral("[POI]\nType=0x5904\nData0=(%1,%2)\n[END]\n")
                    .arg(p.y(), 0, 'f', 6)
                    .arg(p.x(), 0, 'f', 6)
                    .toLatin1();
    const int32_t h = openMap(writeMap(text));
    QVERIFY(h > 0);
    const int width = 640, height = 480;
    const double ppm = 0.009;
    const int32_t level = 0;
    // Centre the map the way the program fits it.
    double cx, cy;
    m_kv.printPointMap(h, ppm, 36.75, 54.8, &cx, &cy);
    // Centres the middle of the background polygon in the 640 × 480 picture, truncating as the
    // demo-city test does.
    const int32_t ox = static_cast<int32_t>(width / 2 - cx), oy = static_cast<int32_t>(height / 2 - cy);
    m_kv.setParameters(h, ox, oy, ppm, &level, 1.0, static_cast<uint8_t>(view));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Magenta has full red, so the background weighs nothing in the darkness weighting below.
    image.fill(Qt::magenta);
    const EngineBitmap bitmap{image.bits(), width, height, static_cast<int32_t>(image.bytesPerLine())};
    // A stop flag that is never raised, to show a non-null pointer to 0 lets the draw finish.
    const int32_t stop = 0;
    QCOMPARE(m_kv.drawMap(h, &bitmap, 0, 0, nullptr, &stop), 1);
    for (const QPointF &p : refs) {
        double x, y;
        m_kv.printPointMap(h, ppm, p.x(), p.y(), &x, &y);
        const int px = static_cast<int>(roundHalfAway(x + ox)), py = static_cast<int>(roundHalfAway(y + oy));
        // The 17 × 17 window around the rounded pixel must lie inside the picture before it is
        // read.
        QVERIFY(px >= 8 && py >= 8 && px < width - 8 && py < height - 8);
        double sx = 0, sy = 0, n = 0;
        for (int j = py - 8; j <= py + 8; ++j) {
            for (int i = px - 8; i <= px + 8; ++i) {
                const QRgb c = image.pixel(i, j);
                // For example, red 0x40 weighs 0x50 = 80, and any red of 0x90 or above weighs 0.
                // The sums therefore give the centroid of the dark symbol alone.
                const double dark = std::max(0, 0x90 - qRed(c)); // the symbol's grey, weighted
                sx += dark * i;
                sy += dark * j;
                n += dark;
            }
        }
        QVERIFY2(n > 0, "no symbol drawn near the point");
        // The symbol is centred on the exact position (pixel indices name
        // pixel centres), so it lands in the pixel the program rounds to.
        QVERIFY2(std::fabs(sx / n - (x + ox)) <= 0.2 && std::fabs(sy / n - (y + oy)) <= 0.2,
                 qPrintable(
                     QStringLiteral("drawn at %1,%2, expected %3,%4").arg(sx / n).arg(sy / n).arg(x + ox).arg(y + oy)));
        QCOMPARE(static_cast<int>(roundHalfAway(sx / n)), px);
        QCOMPARE(static_cast<int>(roundHalfAway(sy / n)), py);
    }
    m_kv.closeMapHandle(h);
}

void KartovexLibraryTest::levelPickedThroughTheAddressAtDrawTime()
{
    // The polygon has one shape at level 0 only: drawn at 0, absent at 1.
    const int32_t h =
        openMap(writeMap("[IMG ID]\nLevels=2\nLevel0=24\nLevel1=20\n[END-IMG ID]\n"
                         "[POLYGON]\nType=0x28\nData0=(54.6,36.5),(54.6,37.0),(55.0,37.0),(55.0,36.5)\n[END]\n"));
    QVERIFY(h > 0);
    // Not const, because the library keeps the address passed to SetParameters and reads the level
    // through it at each draw.
    int32_t level = 0;
    double cx, cy;
    m_kv.printPointMap(h, 0.01, 36.75, 54.8, &cx, &cy);
    // With a scale of 0.01, the map centre is placed at about (100, 100) of the 200 × 200 picture.
    m_kv.setParameters(h, static_cast<int32_t>(100 - cx), static_cast<int32_t>(100 - cy), 0.01, &level, 1.0, 0);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    const EngineBitmap bitmap{image.bits(), 200, 200, static_cast<int32_t>(image.bytesPerLine())};
    QCOMPARE(m_kv.drawMap(h, &bitmap, 0, 0, nullptr, nullptr), 1);
    const QRgb water = image.pixel(100, 100);
    level = 1; // changed after SetParameters, as the level menu does
    QCOMPARE(m_kv.drawMap(h, &bitmap, 0, 0, nullptr, nullptr), 1);
    QVERIFY(image.pixel(100, 100) != water);
    // The first colour must be bluer than it is red, showing the polygon really covered the centre
    // at level 0.
    QVERIFY(qBlue(water) > qRed(water));
    m_kv.closeMapHandle(h);
}

void KartovexLibraryTest::extremeViewsAreHarmless_data()
{
    QTest::addColumn<double>("pixelsPerMetre");
    QTest::addColumn<int>("offsetX");
    QTest::addColumn<int>("offsetY");
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("drawable");
    // DrawMap must return 0 for zero, negative, infinite and NaN scales, and 1 for the other rows.
    // Every row must also get through the conversions and selection calls below.
    QTest::newRow("a street corner at 10 000 px/m") << 1e4 << -350000000 << 120000000 << 2 << true;
    QTest::newRow("the map as a dot") << 1e-7 << 10 << 10 << 1 << true;
    QTest::newRow("offsets at the int limits") << 0.02 << INT32_MAX << INT32_MIN << 2 << true;
    QTest::newRow("zero scale") << 0.0 << 0 << 0 << 0 << false;
    QTest::newRow("negative scale") << -0.5 << 0 << 0 << 1 << false;
    QTest::newRow("infinite scale") << std::numeric_limits<double>::infinity() << 0 << 0 << 0 << false;
    QTest::newRow("NaN scale") << std::numeric_limits<double>::quiet_NaN() << 0 << 0 << 2 << false;
    QTest::newRow("view type 255") << 0.02 << 0 << 0 << 255 << true;
}

void KartovexLibraryTest::extremeViewsAreHarmless()
{
    QFETCH(double, pixelsPerMetre);
    QFETCH(int, offsetX);
    QFETCH(int, offsetY);
    QFETCH(int, view);
    QFETCH(bool, drawable);
    const QString path = dataDir() + QStringLiteral("/n37-038.mp");
    // The fallback map has no header and only three vertices. It is used only when the real sheet
    // is absent.
    const int32_t h = QFile::exists(path)
        ? openMap(path)
        : openMap(writeMap("[POLYGON]\nType=0x50\nData0=(54.6,36.5),(54.6,37.0),(55.0,37.0)\n[END]\n"));
    QVERIFY(h > 0);
    const int32_t level = 0;
    m_kv.setParameters(h, offsetX, offsetY, pixelsPerMetre, &level, 1.0, static_cast<uint8_t>(view));
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    const EngineBitmap bitmap{image.bits(), 320, 240, static_cast<int32_t>(image.bytesPerLine())};
    QCOMPARE(m_kv.drawMap(h, &bitmap, 0, 0, nullptr, nullptr), drawable ? 1 : 0);
    double x, y, lon, lat;
    // Results are not checked here: the calls only have to return with extreme scales and offsets
    // in place.
    m_kv.printPointMap(h, pixelsPerMetre, 36.7, 54.8, &x, &y);
    m_kv.inversePointDll(h, &lon, &lat, 160, 120);
    // Coordinates far beyond the int32 range.
    m_kv.inversePointDll(h, &lon, &lat, 1e300, -1e300);
    const auto select =
        reinterpret_cast<KvFunctionSelectingObjectsDllFn>(m_library.resolve("FunctionSelectingObjectsDll"));
    char text[64];
    // The buffer size is passed with the buffer.
    select(h, 160, 120, text, sizeof text);
    select(h, 1e300, std::numeric_limits<double>::quiet_NaN(), text, sizeof text);
    m_kv.closeMapHandle(h);
}

void KartovexLibraryTest::stopFlagEndsDrawing()
{
    const QString path = dataDir() + QStringLiteral("/n37-038.mp");
    const int32_t h =
        QFile::exists(path) ? openMap(path) : openMap(writeMap("[POI]\nType=0x2f01\nData0=(54.8,36.7)\n[END]\n"));
    QVERIFY(h > 0);
    const int32_t level = 0;
    m_kv.setParameters(h, 0, 0, 0.02, &level, 1.0, 0);
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    const EngineBitmap bitmap{image.bits(), 320, 240, static_cast<int32_t>(image.bytesPerLine())};
    const int32_t stop = 1;
    // The flag is already raised before the call, so DrawMap returns 0.
    QCOMPARE(m_kv.drawMap(h, &bitmap, 0, 0, nullptr, &stop), 0);
    // Bad targets are refused, not drawn into.
    const EngineBitmap narrow{image.bits(), 320, 240, 100};
    QCOMPARE(m_kv.drawMap(h, &narrow, 0, 0, nullptr, nullptr), 0);
    QCOMPARE(m_kv.drawMap(h, nullptr, 0, 0, nullptr, nullptr), 0);
    // h + 1000 is a handle that was never opened.
    QCOMPARE(m_kv.drawMap(h + 1000, &bitmap, 0, 0, nullptr, nullptr), 0);
    m_kv.closeMapHandle(h);
    m_kv.closeMapHandle(h); // twice is harmless
}

void KartovexLibraryTest::conversionsWhileDrawingOnAnotherThread()
{
    const QString path = dataDir() + QStringLiteral("/n37-038.mp");
    if (!QFile::exists(path))
        QSKIP(qPrintable(QStringLiteral("real map not found: %1").arg(path)));
    const int32_t h = openMap(path);
    QVERIFY(h > 0);
    int32_t level = 0;
    m_kv.setParameters(h, 400, 300, 0.03, &level, 1.0, 2);
    std::atomic<int32_t> stop{0};
    std::atomic<int> draws{0};
    std::thread render([&] {
        QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
        const EngineBitmap bitmap{image.bits(), 800, 600, static_cast<int32_t>(image.bytesPerLine())};
        // Needed because the atomic is handed to DrawMap as a plain int32_t pointer. The same flag
        // ends both the loop and any draw still running.
        static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
        while (stop.load() == 0) {
            m_kv.drawMap(h, &bitmap, 0, 0, nullptr, reinterpret_cast<const int32_t *>(&stop));
            ++draws;
        }
    });
    // The user-interface side zooms, pans and converts meanwhile. It runs on
    // a plain thread too, so that no Qt frames sit under either side's stack
    // (ThreadSanitizer's Qt suppressions would hide races in our code then).
    std::atomic<bool> finite{true};
    std::thread ui([&] {
        // Runs at least 2000 rounds, and keeps going until the render thread has finished two
        // draws, so the two threads really overlap.
        for (int i = 0; i < 2000 || draws.load() < 2; ++i) {
            const uint8_t view = static_cast<uint8_t>(i % 3);
            // Offsets cycle through 400–449 and 300–261, the scale through 0.03–0.039, and the
            // view through 0, 1 and 2.
            m_kv.setParameters(h, 400 + i % 50, 300 - i % 40, 0.03 + (i % 10) * 0.001, &level, 1.0, view);
            double x, y, lon, lat;
            m_kv.printPointMap(h, 0.03, 36.7, 54.8, &x, &y);
            // The point is projected at 0.03 while the set scale may differ, so only finiteness is
            // checked, not the round trip.
            m_kv.inversePointDll(h, &lon, &lat, x + 400 + i % 50, y + 300 - i % 40);
            if (!std::isfinite(lon) || !std::isfinite(lat))
                finite = false;
            if (i % 100 == 0) {
                // Written atomically because the render thread reads the level through the address
                // given to SetParameters. The level is 0 at multiples of 200 and 1 at the other
                // hundreds.
                __atomic_store_n(&level, i % 200 == 0 ? 0 : 1, __ATOMIC_RELAXED);
                std::this_thread::yield();
            }
        }
    });
    // The ui thread is joined before the flag is raised. Raising it first could leave the ui loop
    // waiting for a second draw that never comes.
    ui.join();
    QVERIFY(finite.load());
    stop.store(1);
    render.join();
    m_kv.closeMapHandle(h);
}

QTEST_MAIN(KartovexLibraryTest)
#include "library_test.moc"
