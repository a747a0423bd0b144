// What libKartovex.so draws, through its C entry points: objects that cost a
// rasteriser dearly, topographic type codes, label halos, and the threads a
// draw may use.
#include "engines/engine_abi.h"
#include "tests/kartovex/hostile_maps.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

constexpr double kLon0 = 37.0, kLat0 = 55.0; // all fixtures sit here

// A 0x7e frame line is what marks a topographic sheet.
const QByteArray kFrame =
    "[POLYLINE]\nType=0x7e\nData0=(54.99,36.99),(54.99,37.11),(55.02,37.11),(55.02,36.99)\n[END]\n";

QByteArray header(int levels = 1)
{
    QByteArray h = "[IMG ID]\nID=1\nName=test\nCodePage=65001\nLevels=" + QByteArray::number(levels) + "\n";
    for (int i = 0; i < levels; ++i)
        h += "Level" + QByteArray::number(i) + "=" + QByteArray::number(22 - 2 * i) + "\n";
    return h + "[END-IMG ID]\n";
}

QByteArray coordinates(const std::vector<std::pair<double, double>> &lonLat)
{
    QByteArray out;
    for (const auto &[lon, lat] : lonLat)
        out += (out.isEmpty() ? "" : ",") + QByteArray("(") + QByteArray::number(lat, 'f', 6) + "," +
            QByteArray::number(lon, 'f', 6) + ")";
    return out;
}

int countThreads()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The process's resident peak, in KiB; resetPeak() starts it again from now.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

bool dark(QRgb c)
{
    return qRed(c) < 0x80 && qGreen(c) < 0x80 && qBlue(c) < 0x80;
}

} // namespace

class KartovexDrawingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileObjectDrawsAndStops_data();
    void hostileObjectDrawsAndStops();
    void hostileMapBoundedByPicture_data();
    void hostileMapBoundedByPicture();
    void notAFileRefused_data();
    void notAFileRefused();
    void railwayOfTopographicSheetHasTies_data();
    void railwayOfTopographicSheetHasTies();
    void settlementKeptAtCoarserLevel_data();
    void settlementKeptAtCoarserLevel();
    void haloCoversWordSpace();
    void pointLabelWinsOverStreetName();
    void drawStartsNoThreadPool_data();
    void drawStartsNoThreadPool();

private:
    struct View {
        int32_t handle = 0;
        double ppm = 0;
        int32_t offsetX = 0, offsetY = 0;
    };
    // Opens `text` and centres (kLon0, kLat0) in a width × height picture.
    View open(const QByteArray &text, double pixelsPerMetre, int width, int height, const int32_t *level);
    View openPath(const QString &path, double pixelsPerMetre, int width, int height, const int32_t *level, double lon,
                  double lat);
    QPoint pixelOf(const View &v, double lon, double lat);
    int32_t draw(const View &v, QImage &image, const int32_t *stop = nullptr, const EngineNotifier *notifier = nullptr);
    // Draws with the stop flag raised from another thread as soon as the draw has begun.
    int32_t drawStopped(const View &v, QImage &image);

    QLibrary m_library;
    KvCreateMapFn m_createMap = nullptr;
    KvSetParametersFn m_setParameters = nullptr;
    KvDrawMapFn m_drawMap = nullptr;
    KvPrintPointMapFn m_printPointMap = nullptr;
    QTemporaryDir m_temp;
    int m_files = 0;
};

void KartovexDrawingTest::initTestCase()
{
    m_library.setFileName(QDir(QStringLiteral(KARTOVEX_BIN_DIR)).filePath(QStringLiteral(KARTOVEX_LIBRARY_FILE)));
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    m_createMap = reinterpret_cast<KvCreateMapFn>(m_library.resolve("CreateMap"));
    m_setParameters = reinterpret_cast<KvSetParametersFn>(m_library.resolve("SetParameters"));
    m_drawMap = reinterpret_cast<KvDrawMapFn>(m_library.resolve("DrawMap"));
    m_printPointMap = reinterpret_cast<KvPrintPointMapFn>(m_library.resolve("PrintPointMap"));
    QVERIFY(m_createMap && m_setParameters && m_drawMap && m_printPointMap);
    QVERIFY(m_temp.isValid());
}

KartovexDrawingTest::View KartovexDrawingTest::open(const QByteArray &text, double pixelsPerMetre, int width,
                                                    int height, const int32_t *level)
{
    const QString path = m_temp.filePath(QStringLiteral("map%1.mp").arg(++m_files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text);
    file.close();
    return openPath(path, pixelsPerMetre, width, height, level, kLon0, kLat0);
}

KartovexDrawingTest::View KartovexDrawingTest::openPath(const QString &path, double pixelsPerMetre, int width,
                                                        int height, const int32_t *level, double lon, double lat)
{
    View v;
    v.handle = m_createMap(QFile::encodeName(path).constData(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr);
    v.ppm = pixelsPerMetre;
    double cx = 0, cy = 0;
    m_printPointMap(v.handle, pixelsPerMetre, lon, lat, &cx, &cy);
    v.offsetX = static_cast<int32_t>(std::lround(width / 2.0 - cx));
    v.offsetY = static_cast<int32_t>(std::lround(height / 2.0 - cy));
    m_setParameters(v.handle, v.offsetX, v.offsetY, pixelsPerMetre, level, 1.0, 0);
    return v;
}

QPoint KartovexDrawingTest::pixelOf(const View &v, double lon, double lat)
{
    double x = 0, y = 0;
    m_printPointMap(v.handle, v.ppm, lon, lat, &x, &y);
    return QPoint(static_cast<int>(std::lround(x + v.offsetX)), static_cast<int>(std::lround(y + v.offsetY)));
}

int32_t KartovexDrawingTest::draw(const View &v, QImage &image, const int32_t *stop, const EngineNotifier *notifier)
{
    const EngineBitmap bitmap{image.bits(), image.width(), image.height(), static_cast<int32_t>(image.bytesPerLine())};
    return m_drawMap(v.handle, &bitmap, 0, 0, notifier, stop);
}

void KartovexDrawingTest::hostileObjectDrawsAndStops_data()
{
    // Random vertices over the whole picture: every segment crosses
    // hundreds of others, which once kept one stroke or fill busy for half
    // a minute with the stop flag unread.
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("vertices");
    QTest::newRow("road of 3,000 random vertices") << QByteArray("POLYLINE") << QByteArray("0x01") << 3000;
    QTest::newRow("polygon of 10,000 random vertices") << QByteArray("POLYGON") << QByteArray("0x50") << 10000;
}

void KartovexDrawingTest::hostileObjectDrawsAndStops()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, type);
    QFETCH(int, vertices);
    QRandomGenerator random(16);
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < vertices; ++i)
        points.emplace_back(kLon0 + random.bounded(0.02) - 0.01, kLat0 + random.bounded(0.01) - 0.005);
    const QByteArray text =
        header() + "[" + section + "]\nType=" + type + "\nData0=" + coordinates(points) + "\n[END]\n";
    const int32_t level = 0;
    const View v = open(text, 0.8, 1280, 800, &level);
    QVERIFY(v.handle > 0);
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(draw(v, image), 1);
    QCOMPARE(drawStopped(v, image), 0);
}

int32_t KartovexDrawingTest::drawStopped(const View &v, QImage &image)
{
    std::atomic<int32_t> stop{0};
    std::atomic<bool> begun{false};
    EngineNotifier notifier{[](void *context, int32_t) { static_cast<std::atomic<bool> *>(context)->store(true); },
                            &begun};
    std::thread raiser([&] {
        while (!begun.load())
            std::this_thread::yield();
        stop.store(1);
    });
    const int32_t whole = draw(v, image, reinterpret_cast<const int32_t *>(&stop), &notifier);
    raiser.join();
    return whole;
}

void KartovexDrawingTest::hostileMapBoundedByPicture_data()
{
    // Each once cost memory by its length on screen (dashes, ties), its
    // crossings or its object count, and held the stop flag for seconds.
    QTest::addColumn<int>("index");
    const auto cases = hostile::cases(1);
    for (int i = 0; i < static_cast<int>(cases.size()); ++i)
        QTest::newRow(cases[static_cast<std::size_t>(i)].name) << i;
}

void KartovexDrawingTest::hostileMapBoundedByPicture()
{
    QFETCH(int, index);
    const QByteArray text = hostile::cases(1)[static_cast<std::size_t>(index)].make();
    const int32_t level = 0;
    constexpr int width = 1280, height = 800;
    m_files++;
    const View v = [&] {
        const QString path = m_temp.filePath(QStringLiteral("hostile%1.mp").arg(m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return View{};
        file.close();
        return openPath(path, 0.8, width, height, &level, hostile::kLon, hostile::kLat);
    }();
    QVERIFY(v.handle > 0);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    if (!resetPeak())
        QSKIP("the resident peak cannot be reset here");
    const long before = peakKiB();
    QCOMPARE(draw(v, image), 1);
    const long grown = peakKiB() - before;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' quarantine and shadow memory count in the resident
    // peak: there it says nothing of the draw's own use.
    Q_UNUSED(grown);
#else
    QVERIFY2(grown <= 64 * 1024,
             qPrintable(QStringLiteral("the draw took %1 MiB beyond the picture").arg(grown / 1024)));
#endif
    QCOMPARE(drawStopped(v, image), 0);
}

void KartovexDrawingTest::notAFileRefused_data()
{
    // A settings file or a dialog may name anything: the engine opens only
    // regular files, and what never ends or never answers is not read at all.
    QTest::addColumn<QString>("path");
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("folder") << QStringLiteral(".");
}

void KartovexDrawingTest::notAFileRefused()
{
    QFETCH(QString, path);
    if (path == QLatin1String("fifo")) {
        path = m_temp.filePath(QStringLiteral("map.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (path == QLatin1String(".")) {
        path = m_temp.path();
    }
    char text[256] = {};
    const int32_t handle = m_createMap(QFile::encodeName(path).constData(), nullptr, text, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    QCOMPARE(handle, 0);
    QCOMPARE(QByteArray(text), QByteArray("not a regular file"));
}

void KartovexDrawingTest::railwayOfTopographicSheetHasTies_data()
{
    QTest::addColumn<bool>("topographic");
    QTest::addColumn<bool>("ties");
    QTest::newRow("topographic sheet: railway") << true << true;
    QTest::newRow("road map: runway") << false << false;
}

void KartovexDrawingTest::railwayOfTopographicSheetHasTies()
{
    QFETCH(bool, topographic);
    QFETCH(bool, ties);
    const QByteArray line =
        "[POLYLINE]\nType=0x27\nData0=" + coordinates({{36.995, kLat0}, {37.005, kLat0}}) + "\n[END]\n";
    const int32_t level = 0;
    const View v = open(header() + (topographic ? kFrame : QByteArray()) + line, 0.5, 400, 100, &level);
    QVERIFY(v.handle > 0);
    QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(draw(v, image), 1);
    const QPoint c = pixelOf(v, kLon0, kLat0);
    // Just beside the line: ties make it alternate dark and light.
    int darkPixels = 0, lightPixels = 0;
    for (int x = c.x() - 60; x <= c.x() + 60; ++x)
        (dark(image.pixel(x, c.y() - 2)) ? darkPixels : lightPixels)++;
    QCOMPARE(darkPixels > 10 && lightPixels > 10, ties);
    QCOMPARE(dark(image.pixel(c)), topographic);
}

void KartovexDrawingTest::settlementKeptAtCoarserLevel_data()
{
    QTest::addColumn<bool>("topographic");
    QTest::newRow("topographic sheet") << true;
    QTest::newRow("road map") << false;
}

void KartovexDrawingTest::settlementKeptAtCoarserLevel()
{
    // A village with Data0 only and no EndLevel, looked at from level 1.
    QFETCH(bool, topographic);
    const QByteArray village = "[POI]\nType=0x900\nLabel=Village\nData0=" + coordinates({{kLon0, kLat0}}) + "\n[END]\n";
    const int32_t level = 1;
    const View v = open(header(2) + (topographic ? kFrame : QByteArray()) + village, 0.05, 200, 200, &level);
    QVERIFY(v.handle > 0);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(draw(v, image), 1);
    QCOMPARE(dark(image.pixel(pixelOf(v, kLon0, kLat0))), topographic);
}

void KartovexDrawingTest::haloCoversWordSpace()
{
    // "Ш Ш" is centred on the line, so its middle is the space between the
    // words: the label's one halo covers it, the road does not show through.
    const QByteArray road =
        "[POLYLINE]\nType=0x0a\nLabel=Ш Ш\nData0=" + coordinates({{36.99, kLat0}, {37.01, kLat0}}) + "\n[END]\n";
    const int32_t level = 0;
    const View v = open(header() + road, 0.3, 600, 100, &level);
    QVERIFY(v.handle > 0);
    QImage image(600, 100, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(draw(v, image), 1);
    const QPoint c = pixelOf(v, kLon0, kLat0);
    const QRgb road1 = image.pixel(c.x() - 150, c.y());
    const QRgb middle = image.pixel(c);
    QVERIFY2(qRed(road1) < 0xe8, "the road is drawn");
    QVERIFY2(qRed(middle) > 0xf0 && qBlue(middle) > 0xe8, "the halo covers the word space");
}

void KartovexDrawingTest::pointLabelWinsOverStreetName()
{
    // A shop at the start of a short named street: both names want the place
    // right of the shop. The shop's name is placed first and keeps it; had the
    // street name come first, the shop's name would be pushed to the left.
    const QByteArray shop = "[POI]\nType=0x2e00\nLabel=Универмаг\nData0=" + coordinates({{kLon0, kLat0}}) + "\n[END]\n";
    const QByteArray street =
        "[POLYLINE]\nType=0x0a\nLabel=Дачная улица\nData0=" + coordinates({{kLon0 + 0.0008, kLat0}}) + "," +
        coordinates({{kLon0 + 0.008, kLat0}}) + "\n[END]\n";
    const int32_t level = 0;
    const View v = open(header() + shop + street, 0.3, 400, 100, &level);
    QVERIFY(v.handle > 0);
    QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(draw(v, image), 1);
    const QPoint c = pixelOf(v, kLon0, kLat0);
    auto darkIn = [&](int fromX, int toX) {
        int n = 0;
        for (int y = c.y() - 4; y <= c.y() + 4; ++y)
            for (int x = fromX; x <= toX; ++x)
                n += dark(image.pixel(x, y)) ? 1 : 0;
        return n;
    };
    QVERIFY2(darkIn(c.x() + 7, c.x() + 60) > 0, "the shop's name is right of it");
    QCOMPARE(darkIn(c.x() - 80, c.x() - 7), 0);
}

void KartovexDrawingTest::drawStartsNoThreadPool_data()
{
    QTest::addColumn<int>("view");
    QTest::newRow("plain") << 0;
    QTest::newRow("isometric") << 1;
    QTest::newRow("perspective") << 2;
}

void KartovexDrawingTest::drawStartsNoThreadPool()
{
    QFETCH(int, view);
    // Large fills are what sends QPainter to its global thread pool; a pool
    // thread, once started, lingers, so the count of threads shows it.
    std::vector<std::pair<double, double>> square{{36.95, 54.97}, {37.05, 54.97}, {37.05, 55.03}, {36.95, 55.03}};
    const QByteArray text = header() + "[POLYGON]\nType=0x50\nData0=" + coordinates(square) + "\n[END]\n" +
        "[POLYLINE]\nType=0x01\nData0=" + coordinates({square[0], square[2]}) + "\n[END]\n";
    const int32_t level = 0;
    const View v = open(text, 0.5, 1920, 1080, &level);
    QVERIFY(v.handle > 0);
    m_setParameters(v.handle, v.offsetX, v.offsetY, v.ppm, &level, 1.0, static_cast<uint8_t>(view));
    QImage small(16, 16, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(draw(v, small), 1); // fonts and the like are set up here
    const int before = countThreads();
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(draw(v, image), 1);
    QCOMPARE(countThreads(), before);
}

QTEST_MAIN(KartovexDrawingTest)
#include "drawing_test.moc"
