/*
 * Tests reading and writing the settings XML file through ReadSettingsFile and WriteSettingsFile,
 * against a real TKVPolygonForm window and the shared MapViewport object. Each test gets a new
 * temporary directory, a reset viewport and a new window from init. The helpers state and setState
 * map every settings key to the widget, dialog field or viewport field it controls. With them,
 * roundTrip sets values, writes them, builds a new window, scrambles it with decoys, reads the
 * file back and compares. The other tests write documents by hand to check defaults, written
 * order, group parsing, reads that stop at the first bad value, broken XML, failed writes that
 * leave the stored file as it was, and unreadable files moved aside under a numbered .bad name.
 */
#include "app/align_layout.h"
#include "app/kvpolygonform.h"
#include "dialogs/dialogs.h"
#include "map/map_viewport.h"
#include "settings/settings_error.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"

#include <QAction>
#include <QDateEdit>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QGroupBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <sys/resource.h>

#include <csignal>
#include <memory>

namespace {

// Each key here names a QAction child that state and setState find with findChild. writtenOrder
// expects them in this order between TimeEnd and ToolButton2, and roundTripValues alternates true
// and false along the list so neighbouring items differ.
const char *const MenuItemKeys[] = {"N13", "N14",  "N15", "N16", "N17", "N18", "N110", "N22", "N32",
                                    "N42", "N111", "N23", "N33", "N43", "N52", "N62",  "N72", "N82"};

// If the file cannot be opened, the result is an empty array and nothing is thrown, so a missing
// file simply fails the caller's byte comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reports success only when the file opened and every byte was written. A short write counts as a
// failure, which writeSettings turns into a failed QVERIFY.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The body is pasted in unescaped, so callers can pass deliberately broken fragments. The root
// name is the caller's choice because the reader does not check it, as anyRootName shows.
QByteArray document(const QByteArray &rootName, const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<" + rootName + ">" + body + "</" + rootName + ">\n";
}

// Collects only direct child elements, in document order. Text and grandchildren are skipped, so
// group contents are listed by calling this again on the group element.
QStringList childNames(const QDomElement &parent)
{
    QStringList names;
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        names << child.tagName();
    return names;
}

// A value unlike the given one, to show that reading replaced it.
QVariant decoy(const QVariant &value)
{
    // Every branch gives a value that differs from the input. For example, 7 becomes 8 and a time
    // of 1:02:03 becomes 1:03:04, because adding 61 seconds changes both the minute and the
    // second. Strings, including paths, get an x appended.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return !value.toBool();
    case QMetaType::Int:
        return value.toInt() + 1;
    case QMetaType::Double:
        return value.toDouble() + 1.0;
    case QMetaType::QDate:
        return value.toDate().addDays(1);
    case QMetaType::QTime:
        return value.toTime().addSecs(61);
    default:
        return value.toString() + QLatin1String("x");
    }
}

} // namespace

// QtTest runs init before each slot and cleanup after it. Data slots named with _data feed their
// test one row at a time through QFETCH.
class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void writtenOrder();
    void noFile();
    void onlyRoot();
    void anyRootName();
    void tileView_data();
    void tileView();
    void vectorView_data();
    void vectorView();
    void readStopsAtConversionError_data();
    void readStopsAtConversionError();
    void groupConversionErrors_data();
    void groupConversionErrors();
    void brokenDocument_data();
    void brokenDocument();
    void failedWriteKeepsStoredSettings_data();
    void failedWriteKeepsStoredSettings();
    void unreadableFileIsSetAside_data();
    void unreadableFileIsSetAside();

private:
    void newWindow();
    SettingsTarget target() const;
    // Readers and writers take the directory, and the file name inside it is fixed. The tests
    // build this path to prepare, inspect or replace that file.
    QString settingsPath() const { return m_dir->filePath(QStringLiteral("KVPolytrace.xml")); }
    QVariant state(const QString &key) const;
    void setState(const QString &key, const QVariant &value);
    // QVERIFY returns early from this helper only, so a failed write stops the helper but not its
    // caller.
    void writeSettings(const QByteArray &bytes) { QVERIFY(writeAll(settingsPath(), bytes)); }
    QString readExpectingError();

    // m_form is rebuilt by newWindow inside some tests, so target() must be called again after
    // each rebuild to point at the current window.
    std::unique_ptr<TKVPolygonForm> m_form;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void SettingsFileTest::init()
{
    // A new directory per test means no settings file is left over from a previous test.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // MapViewport is not owned by the window, so it is reset to a default-constructed value here.
    // Without this, zoom, centre and restored flags from one test would carry into the next.
    MapViewport = TMapViewport();
    newWindow();
}

void SettingsFileTest::cleanup()
{
    // The window is released first and the temporary directory, with its files, after it.
    m_form.reset();
    m_dir.reset();
}

// The real window, shown without its show sequence (no tracking server here),
// with the dialog's values the show sequence sets before the read.
void SettingsFileTest::newWindow()
{
    // The old window is destroyed before the new one is built, so only one form exists at a time.
    m_form.reset();
    m_form = std::make_unique<TKVPolygonForm>();
    m_form->ShowSteps.clear();
    m_form->show();
    // Tests compare frameGeometry, so the window must really be shown before its geometry is read
    // or set.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // The trailing slash is deliberate. noFile expects InitialDir left exactly like this, while
    // onlyRoot expects the directory without the slash after a read.
    m_form->OpenDialogMaps.InitialDir = m_dir->path() + u'/';
    // This name differs from the default MapFile.mp, so noFile and onlyRoot can show that reading
    // replaced it.
    m_form->OpenDialogMaps.FileName = m_dir->path() + QStringLiteral("/OpenMapFile.mp");
}

SettingsTarget SettingsFileTest::target() const
{
    TKVPolygonForm *form = m_form.get();
    // The dialog's file name and folder are passed by pointer, so the reader writes straight into
    // the form. The callback sets a control's width through FormLayout, the same way setState
    // applies GroupBox1Width.
    return {form, &form->OpenDialogMaps.FileName, &form->OpenDialogMaps.InitialDir,
            [form](QWidget *control, int width) { form->FormLayout->setExtent(control, width); }};
}

QVariant SettingsFileTest::state(const QString &key) const
{
    // Window keys are read from frameGeometry, which includes the frame, and GroupBox1Width from
    // the widget itself. Viewport keys come from MapViewport. Type3D is widened to int so it
    // compares equal to the int QVariant in roundTripValues. Any other key must be a QAction
    // child; otherwise qFatal aborts, so a misspelt key in a data row cannot pass silently.
    TKVPolygonForm *form = m_form.get();
    const TMapViewport &view = MapViewport;
    const QRect frame = form->frameGeometry();
    if (key == u"TypeMap")
        return view.ActiveTileSource;
    if (key == u"KVPolygonFormTop")
        return frame.top();
    if (key == u"KVPolygonFormLeft")
        return frame.left();
    if (key == u"KVPolygonFormWidth")
        return frame.width();
    if (key == u"KVPolygonFormHeight")
        return frame.height();
    if (key == u"GroupBox1Width")
        return form->GroupBox1->width();
    if (key == u"DateBegin")
        return form->DateBegin->date();
    if (key == u"TimeBegin")
        return form->TimeBegin->time();
    if (key == u"DateEnd")
        return form->DateEnd->date();
    if (key == u"TimeEnd")
        return form->TimeEnd->time();
    if (key == u"ToolButton2")
        return form->ToolButton2->isChecked();
    if (key == u"OpenDialogMaps")
        return form->OpenDialogMaps.FileName;
    if (key == u"InitialDir")
        return form->OpenDialogMaps.InitialDir;
    if (key == u"Zoom")
        return view.Zoom;
    if (key == u"DeltaXMouseGe")
        return view.DeltaXMouseGe;
    if (key == u"DeltaYMouseGe")
        return view.DeltaYMouseGe;
    if (key == u"TempNumberMapGe")
        return view.TempNumberMapGe;
    if (key == u"Type3D")
        return int(view.Type3D);
    if (key == u"PixelNaMetr")
        return view.PixelNaMetr;
    if (key == u"DeltaxMouse")
        return view.DeltaxMouse;
    if (key == u"DeltayMouse")
        return view.DeltayMouse;
    if (key == u"IzmenjaemiiMp")
        return view.IzmenjaemiiMp.load();
    if (QAction *item = form->findChild<QAction *>(key))
        return item->isChecked();
    qFatal("unknown key %s", qPrintable(key));
}

void SettingsFileTest::setState(const QString &key, const QVariant &value)
{
    TKVPolygonForm *form = m_form.get();
    TMapViewport &view = MapViewport;
    const QRect frame = form->frameGeometry();
    // Width and height keys are frame sizes, but resize takes the client size, so the frame's
    // extra size is subtracted. For example, if the frame adds 8 pixels of width, a stored 911
    // resizes the client to 903, and the frame then reads back as 911.
    const QSize extra = frame.size() - form->size();
    // frame is captured once before the change, so moving by Top keeps the old left edge, and
    // moving by Left keeps the old top edge.
    if (key == u"TypeMap")
        view.ActiveTileSource = value.toInt();
    else if (key == u"KVPolygonFormTop")
        form->move(frame.left(), value.toInt());
    else if (key == u"KVPolygonFormLeft")
        form->move(value.toInt(), frame.top());
    else if (key == u"KVPolygonFormWidth")
        form->resize(value.toInt() - extra.width(), form->height());
    else if (key == u"KVPolygonFormHeight")
        form->resize(form->width(), value.toInt() - extra.height());
    else if (key == u"GroupBox1Width")
        form->FormLayout->setExtent(form->GroupBox1, value.toInt());
    else if (key == u"DateBegin")
        form->DateBegin->setDate(value.toDate());
    else if (key == u"TimeBegin")
        form->TimeBegin->setTime(value.toTime());
    else if (key == u"DateEnd")
        form->DateEnd->setDate(value.toDate());
    else if (key == u"TimeEnd")
        form->TimeEnd->setTime(value.toTime());
    else if (key == u"ToolButton2")
        form->ToolButton2->setChecked(value.toBool());
    else if (key == u"OpenDialogMaps")
        form->OpenDialogMaps.FileName = value.toString();
    else if (key == u"InitialDir")
        form->OpenDialogMaps.InitialDir = value.toString();
    else if (key == u"Zoom")
        view.Zoom = value.toInt();
    else if (key == u"DeltaXMouseGe")
        view.DeltaXMouseGe = value.toInt();
    else if (key == u"DeltaYMouseGe")
        view.DeltaYMouseGe = value.toInt();
    else if (key == u"TempNumberMapGe")
        view.TempNumberMapGe = value.toInt();
    else if (key == u"Type3D")
        view.Type3D = uint8_t(value.toInt());
    else if (key == u"PixelNaMetr")
        view.PixelNaMetr = value.toDouble();
    else if (key == u"DeltaxMouse")
        view.DeltaxMouse = value.toDouble();
    else if (key == u"DeltayMouse")
        view.DeltayMouse = value.toDouble();
    else if (key == u"IzmenjaemiiMp")
        view.IzmenjaemiiMp = value.toInt();
    else if (QAction *item = form->findChild<QAction *>(key))
        item->setChecked(value.toBool());
    else
        qFatal("unknown key %s", qPrintable(key));
}

QString SettingsFileTest::readExpectingError()
{
    // An empty result means the read finished without a SettingsError. Rows that expect success
    // compare this with an empty message.
    try {
        ReadSettingsFile(m_dir->path(), target());
    } catch (const SettingsError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Every key with a value unlike the window's first-run state.
QList<QPair<QString, QVariant>> roundTripValues()
{
    // The values are chosen to differ from a fresh window and viewport, so a read that silently
    // kept the defaults would fail the comparison.
    QList<QPair<QString, QVariant>> values = {
        {"TypeMap", 7},
        {"KVPolygonFormTop", 33},
        {"KVPolygonFormLeft", 44},
        {"KVPolygonFormWidth", 911},
        {"KVPolygonFormHeight", 702},
        {"GroupBox1Width", 251},
        {"DateBegin", QDate(2021, 3, 4)},
        {"TimeBegin", QTime(1, 2, 3)},
        {"DateEnd", QDate(2022, 11, 12)},
        {"TimeEnd", QTime(23, 59, 58)},
    };
    // Starting at true gives N13 true, N14 false, N15 true, and so on, so two items swapped by the
    // reader would show up.
    bool checked = true;
    for (const char *item : MenuItemKeys) {
        values.append({QString::fromLatin1(item), checked});
        checked = !checked;
    }
    // The map path contains Cyrillic letters and a space, to check that non-ASCII text and blanks
    // survive the file. PixelNaMetr and the vector deltas have at most six decimals, so the
    // six-decimal written form returns them exactly. Type3D 2, scale 0.012345 and level 4 are
    // values vectorView accepts, so VectorViewRestored becomes true.
    values += QList<QPair<QString, QVariant>>{
        {"ToolButton2", true},
        {"OpenDialogMaps", QStringLiteral("/srv/карты/Город 2.mp")},
        {"Zoom", 12},
        {"DeltaXMouseGe", 123456},
        {"DeltaYMouseGe", -5},
        {"TempNumberMapGe", 9},
        {"Type3D", 2},
        {"PixelNaMetr", 0.012345},
        {"DeltaxMouse", -1234.5},
        {"DeltayMouse", 98765.125},
        {"IzmenjaemiiMp", 4},
    };
    return values;
}

void SettingsFileTest::roundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    // One row per key, named after the key, so a failure names the field that did not survive.
    for (const auto &[key, value] : roundTripValues())
        QTest::newRow(qPrintable(key)) << key << value;
}

// Every key is written at once, so each row also shows that no other key
// overwrites it on the way back.
void SettingsFileTest::roundTrip()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    const QList<QPair<QString, QVariant>> values = roundTripValues();
    // Everything is set before the single write, so the file holds every key at once.
    for (const auto &[name, written] : values)
        setState(name, written);
    WriteSettingsFile(m_dir->path(), target());

    // The window that wrote the file is discarded, so the compared values can only come from the
    // file.
    newWindow();
    for (const auto &[name, written] : values)
        setState(name, decoy(written));
    ReadSettingsFile(m_dir->path(), target());

    QCOMPARE(state(key), value);
    QVERIFY(MapViewport.TileViewRestored);
    QVERIFY(MapViewport.VectorViewRestored);
    // InitialDir is not one of the keys in roundTripValues, and writtenOrder lists no InitialDir
    // element. The reader derives it from the folder of OpenDialogMaps, with a trailing slash.
    QCOMPARE(state(QStringLiteral("InitialDir")).toString(), QStringLiteral("/srv/карты/"));
}

void SettingsFileTest::writtenOrder()
{
    // The file is written from a fresh window and viewport, so only the element names and a few
    // default texts are checked.
    WriteSettingsFile(m_dir->path(), target());
    QDomDocument written;
    QVERIFY(written.setContent(readAll(settingsPath())));
    const QDomElement root = written.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("Zarnek"));

    QStringList expected = {"TypeMap",
                            "KVPolygonFormTop",
                            "KVPolygonFormLeft",
                            "KVPolygonFormWidth",
                            "KVPolygonFormHeight",
                            "GroupBox1Width",
                            "DateBegin",
                            "TimeBegin",
                            "DateEnd",
                            "TimeEnd"};
    for (const char *item : MenuItemKeys)
        expected << QString::fromLatin1(item);
    expected << "ToolButton2"
             << "OpenDialogMaps"
             << "InternetMaps"
             << "VectorMaps"
             << "TrackColours";
    QCOMPARE(childNames(root), expected);
    // The tile group is written as Zoom, DeltaXMouseGe, TempNumberMapGe, DeltaYMouseGe. This is
    // not the order state lists them in.
    QCOMPARE(childNames(root.firstChildElement("InternetMaps")),
             QStringList({"Zoom", "DeltaXMouseGe", "TempNumberMapGe", "DeltaYMouseGe"}));
    QCOMPARE(childNames(root.firstChildElement("VectorMaps")),
             QStringList({"Type3D", "PixelNaMetr", "DeltaxMouse", "DeltayMouse", "IzmenjaemiiMp"}));
    // A fresh viewport's scale is written with six decimals as 0.000000. vectorView shows that
    // this text reads back as a scale that does not restore the vector view.
    QCOMPARE(root.firstChildElement("VectorMaps").firstChildElement("PixelNaMetr").text(), QStringLiteral("0.000000"));
    // Booleans are written capitalised as True or False, and N13 is unchecked on a fresh window.
    QCOMPARE(root.firstChildElement("N13").text(), QStringLiteral("False"));
}

void SettingsFileTest::noFile()
{
    // These values are set before reading, to show which of them a missing file resets.
    setState("TempNumberMapGe", 7);
    setState("Zoom", 9);
    setState("N13", true);
    const QRect frame = m_form->frameGeometry();

    ReadSettingsFile(m_dir->path(), target());

    // With no file, the tile fields fall back to map source 2, zoom 3 and centre 512, and both
    // restored flags stay false. The dialog gets the default MapFile.mp in the directory. The
    // window geometry, InitialDir and menu items are left as they were, and reading creates no
    // file.
    QCOMPARE(MapViewport.TempNumberMapGe, 2);
    QCOMPARE(MapViewport.Zoom, 3);
    QCOMPARE(MapViewport.DeltaXMouseGe, 512);
    QCOMPARE(MapViewport.DeltaYMouseGe, 512);
    QCOMPARE(MapViewport.ActiveTileSource, 0);
    QVERIFY(!MapViewport.TileViewRestored);
    QVERIFY(!MapViewport.VectorViewRestored);
    QCOMPARE(m_form->OpenDialogMaps.FileName, m_dir->path() + QStringLiteral("/MapFile.mp"));
    QCOMPARE(m_form->OpenDialogMaps.InitialDir, m_dir->path() + u'/');
    QCOMPARE(m_form->frameGeometry(), frame);
    QVERIFY(state("N13").toBool());
    QVERIFY(!QFile::exists(settingsPath()));
}

void SettingsFileTest::onlyRoot()
{
    writeSettings(document("Zarnek", ""));
    setState("TypeMap", 5);
    setState("TempNumberMapGe", 7);
    setState("N13", true);
    setState("InitialDir", QStringLiteral("/elsewhere/"));
    const QRect frame = m_form->frameGeometry();

    ReadSettingsFile(m_dir->path(), target());

    // Unlike noFile, an empty root resets TypeMap to 0 and sets TileViewRestored even without an
    // InternetMaps group. TempNumberMapGe keeps the 7 set before the read, and InitialDir becomes
    // the directory without its trailing slash.
    QCOMPARE(MapViewport.ActiveTileSource, 0);
    QVERIFY(MapViewport.TileViewRestored);
    QCOMPARE(MapViewport.Zoom, 3);
    QCOMPARE(MapViewport.DeltaXMouseGe, 512);
    QCOMPARE(MapViewport.DeltaYMouseGe, 512);
    QCOMPARE(MapViewport.TempNumberMapGe, 7);
    QVERIFY(!MapViewport.VectorViewRestored);
    QCOMPARE(m_form->OpenDialogMaps.FileName, m_dir->path() + QStringLiteral("/MapFile.mp"));
    QCOMPARE(m_form->OpenDialogMaps.InitialDir, m_dir->path());
    QCOMPARE(m_form->frameGeometry(), frame);
    QVERIFY(state("N13").toBool());
}

void SettingsFileTest::anyRootName()
{
    writeSettings(document("Einstellungen",
                           "<TypeMap>4</TypeMap><N14>True</N14>"
                           "<OpenDialogMaps>/maps/a.mp</OpenDialogMaps>"
                           "<InternetMaps><Zoom>5</Zoom></InternetMaps>"));
    ReadSettingsFile(m_dir->path(), target());

    // The root name differs from Zarnek, yet every child is applied. InitialDir becomes the folder
    // of /maps/a.mp, which is /maps/.
    QCOMPARE(MapViewport.ActiveTileSource, 4);
    QVERIFY(state("N14").toBool());
    QCOMPARE(m_form->OpenDialogMaps.FileName, QStringLiteral("/maps/a.mp"));
    QCOMPARE(m_form->OpenDialogMaps.InitialDir, QStringLiteral("/maps/"));
    QCOMPARE(MapViewport.Zoom, 5);
}

void SettingsFileTest::tileView_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("source");

    // In these rows, any missing centre coordinate equals 64 shifted left by the zoom. For
    // example, zoom 5 gives 2048 and zoom 1 gives 128. Zoom itself is limited to 1 through 20, so
    // 25 stores 20 with centre 67108864, and 0 stores 1. An empty Zoom, or a Zoom with child
    // elements, counts as absent and gives 3. When a group is present but has no TempNumberMapGe,
    // the source is 2. A lone given centre coordinate is kept as it is. Leading blanks and $ or 0x
    // hex are accepted.
    QTest::newRow("all members, any order")
        << QByteArray("<DeltaYMouseGe>-7</DeltaYMouseGe><TempNumberMapGe>11</TempNumberMapGe>"
                      "<Zoom>6</Zoom><DeltaXMouseGe>100</DeltaXMouseGe>")
        << 6 << 100 << -7 << 11;
    QTest::newRow("empty group") << QByteArray() << 3 << 512 << 512 << 2;
    QTest::newRow("empty Zoom") << QByteArray("<Zoom></Zoom>") << 3 << 512 << 512 << 2;
    QTest::newRow("Zoom with children") << QByteArray("<Zoom><a>5</a></Zoom>") << 3 << 512 << 512 << 2;
    QTest::newRow("centre from Zoom") << QByteArray("<Zoom>5</Zoom>") << 5 << 2048 << 2048 << 2;
    QTest::newRow("one centre given") << QByteArray("<Zoom>1</Zoom><DeltaYMouseGe>9</DeltaYMouseGe>") << 1 << 128 << 9
                                      << 2;
    QTest::newRow("Zoom above 20") << QByteArray("<Zoom>25</Zoom>") << 20 << 67108864 << 67108864 << 2;
    QTest::newRow("Zoom 0") << QByteArray("<Zoom>0</Zoom>") << 1 << 128 << 128 << 2;
    QTest::newRow("hex and blanks") << QByteArray("<Zoom>  $4</Zoom><TempNumberMapGe>0x0F</TempNumberMapGe>") << 4
                                    << 1024 << 1024 << 15;
}

void SettingsFileTest::tileView()
{
    QFETCH(QByteArray, group);
    QFETCH(int, zoom);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, source);

    writeSettings(document("Zarnek", "<InternetMaps>" + group + "</InternetMaps>"));
    // A source of 7 is set first, so the rows can show that a present group replaces it, either
    // with the file's value or with 2.
    setState("TempNumberMapGe", 7);
    ReadSettingsFile(m_dir->path(), target());

    QVERIFY(MapViewport.TileViewRestored);
    QCOMPARE(MapViewport.Zoom, zoom);
    QCOMPARE(MapViewport.DeltaXMouseGe, x);
    QCOMPARE(MapViewport.DeltaYMouseGe, y);
    QCOMPARE(MapViewport.TempNumberMapGe, source);
}

void SettingsFileTest::vectorView_data()
{
    QTest::addColumn<QByteArray>("pixelNaMetr");
    QTest::addColumn<QByteArray>("level");
    QTest::addColumn<QByteArray>("type3D");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("storedLevel");
    QTest::addColumn<int>("storedType3D");

    // In these rows, the view counts as restored only when the scale is above zero, the level is
    // not 10 and Type3D is present. The deltas are stored whatever the outcome. Scale text that
    // does not scan leaves the scale at its earlier 9.0. A Type3D of 258 keeps only its low eight
    // bits, 258 minus 256, which is 2, and 7 is stored unchanged.
    QTest::newRow("valid") << QByteArray("0.5") << QByteArray("4") << QByteArray("1") << true << 0.5 << 4 << 1;
    QTest::newRow("IzmenjaemiiMp 10") << QByteArray("0.5") << QByteArray("10") << QByteArray("1") << false << 0.5 << 10
                                      << 1;
    QTest::newRow("PixelNaMetr 0.000000")
        << QByteArray("0.000000") << QByteArray("4") << QByteArray("1") << false << 0.0 << 4 << 1;
    QTest::newRow("PixelNaMetr negative")
        << QByteArray("-2.0") << QByteArray("4") << QByteArray("1") << false << -2.0 << 4 << 1;
    QTest::newRow("PixelNaMetr not a number")
        << QByteArray("abc") << QByteArray("4") << QByteArray("1") << false << 9.0 << 4 << 1;
    QTest::newRow("PixelNaMetr empty") << QByteArray() << QByteArray("4") << QByteArray("1") << false << 9.0 << 4 << 1;
    QTest::newRow("Type3D absent") << QByteArray("0.5") << QByteArray("4") << QByteArray() << false << 0.5 << 4 << 0;
    QTest::newRow("Type3D low eight bits")
        << QByteArray("0.5") << QByteArray("4") << QByteArray("258") << true << 0.5 << 4 << 2;
    QTest::newRow("Type3D out of range kept")
        << QByteArray("0.5") << QByteArray("4") << QByteArray("7") << true << 0.5 << 4 << 7;
}

void SettingsFileTest::vectorView()
{
    QFETCH(QByteArray, pixelNaMetr);
    QFETCH(QByteArray, level);
    QFETCH(QByteArray, type3D);
    QFETCH(bool, restored);
    QFETCH(double, scale);
    QFETCH(int, storedLevel);
    QFETCH(int, storedType3D);

    // The scale is set to 9.0 first, so the rows can tell apart a scale that was stored and a
    // scale that was left alone.
    setState("PixelNaMetr", 9.0);
    writeSettings(document("Zarnek",
                           "<VectorMaps><Type3D>" + type3D + "</Type3D><PixelNaMetr>" + pixelNaMetr +
                               "</PixelNaMetr><DeltaxMouse>-3.25</DeltaxMouse>"
                               "<DeltayMouse>4.5</DeltayMouse><IzmenjaemiiMp>" +
                               level + "</IzmenjaemiiMp></VectorMaps>"));
    ReadSettingsFile(m_dir->path(), target());

    QCOMPARE(MapViewport.VectorViewRestored, restored);
    QCOMPARE(MapViewport.PixelNaMetr, scale);
    QCOMPARE(MapViewport.DeltaxMouse, -3.25);
    QCOMPARE(MapViewport.DeltayMouse, 4.5);
    QCOMPARE(MapViewport.IzmenjaemiiMp, storedLevel);
    QCOMPARE(int(MapViewport.Type3D), storedType3D);
}

// Keys are read in their fixed order, whatever the document's order: the
// values before the bad one (TypeMap first, N13 only before N14) are applied,
// the ones after it (ToolButton2, the dialog, the tile view) are not.
void SettingsFileTest::readStopsAtConversionError_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("n13");
    QTest::addColumn<bool>("n14");

    // n13 and n14 are the expected checked states of those two menu items after the read, and an
    // empty message means the read completes.
    auto row = [](const char *name, const QByteArray &bad, const char *message, bool n13, bool n14) {
        QTest::newRow(name) << bad << QString::fromUtf8(message) << n13 << n14;
    };
    row("integer", "<KVPolygonFormTop>12a</KVPolygonFormTop>", "'12a' is not a valid integer value", false, false);
    row("date", "<DateBegin>32.13.2010</DateBegin>", "'32.13.2010' is not a valid date", false, false);
    row("time", "<TimeEnd>25:61:00</TimeEnd>", "'25:61:00' is not a valid time", false, false);
    row("boolean yes", "<N14>yes</N14>", "'yes' is not a valid boolean value", true, false);
    // These rows expect no error, which tests how far the reader accepts boolean text: any letter
    // case, and digits.
    row("boolean TRUE", "<N14>TRUE</N14>", "", true, true);
    row("boolean True", "<N14>True</N14>", "", true, true);
    row("boolean false", "<N14>false</N14>", "", true, false);
    row("boolean 1", "<N14>1</N14>", "", true, true);
}

void SettingsFileTest::readStopsAtConversionError()
{
    QFETCH(QByteArray, bad);
    QFETCH(QString, message);
    QFETCH(bool, n13);
    QFETCH(bool, n14);

    // ToolButton2 comes first in this document and TypeMap second, yet only TypeMap is applied
    // when a later key fails. This shows that the reader's fixed order decides what is applied,
    // not the document's order.
    writeSettings(document("Zarnek",
                           "<ToolButton2>True</ToolButton2><TypeMap>6</TypeMap>"
                           "<N13>True</N13>" +
                               bad +
                               "<OpenDialogMaps>/m/x.mp</OpenDialogMaps>"
                               "<InternetMaps><Zoom>8</Zoom></InternetMaps>"));
    // The file name is captured before the read, to show it is left untouched when the read stops
    // early.
    const QString fileName = m_form->OpenDialogMaps.FileName;
    QCOMPARE(readExpectingError(), message);

    QCOMPARE(MapViewport.ActiveTileSource, 6);
    QCOMPARE(state("N13").toBool(), n13);
    QCOMPARE(state("N14").toBool(), n14);
    const bool completed = message.isEmpty();
    QCOMPARE(state("ToolButton2").toBool(), completed);
    QCOMPARE(m_form->OpenDialogMaps.FileName, completed ? QStringLiteral("/m/x.mp") : fileName);
    QCOMPARE(MapViewport.TileViewRestored, completed);
    // The InternetMaps group is reached only on a completed read. Otherwise Zoom stays at 3, with
    // no Zoom value applied.
    QCOMPARE(MapViewport.Zoom, completed ? 8 : 3);
}

void SettingsFileTest::groupConversionErrors_data()
{
    QTest::addColumn<QByteArray>("groups");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("tileViewRestored");
    QTest::addColumn<int>("zoom");

    // A bad Zoom still leaves TileViewRestored true, so the flag is set before the member values
    // are converted. In the second row, Zoom 7 is applied before the exponent form 1e3 is
    // rejected. In the third row, the tile group is fully read before Type3D fails in VectorMaps.
    QTest::newRow("Zoom") << QByteArray("<InternetMaps><Zoom>z</Zoom></InternetMaps>")
                          << "'z' is not a valid integer value" << true << 3;
    QTest::newRow("centre") << QByteArray(
                                   "<InternetMaps><Zoom>7</Zoom><DeltaYMouseGe>1e3</DeltaYMouseGe></InternetMaps>")
                            << "'1e3' is not a valid integer value" << true << 7;
    QTest::newRow("Type3D") << QByteArray("<InternetMaps><Zoom>7</Zoom></InternetMaps>"
                                          "<VectorMaps><Type3D>iso</Type3D></VectorMaps>")
                            << "'iso' is not a valid integer value" << true << 7;
}

void SettingsFileTest::groupConversionErrors()
{
    QFETCH(QByteArray, groups);
    QFETCH(QString, message);
    QFETCH(bool, tileViewRestored);
    QFETCH(int, zoom);

    writeSettings(document("Zarnek", "<TypeMap>6</TypeMap>" + groups));
    QCOMPARE(readExpectingError(), message);
    QCOMPARE(MapViewport.ActiveTileSource, 6);
    QCOMPARE(MapViewport.TileViewRestored, tileViewRestored);
    QCOMPARE(MapViewport.Zoom, zoom);
}

void SettingsFileTest::brokenDocument_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not XML") << "not XML";
    QTest::newRow("truncated in the middle") << "truncated";
    QTest::newRow("empty file") << "empty";
}

void SettingsFileTest::brokenDocument()
{
    QFETCH(QString, kind);

    QByteArray bytes;
    if (kind == u"not XML") {
        // A file with no XML markup at all. The empty kind leaves bytes empty and writes a
        // zero-length file.
        bytes = "TypeMap=3\nZoom=5\n";
    } else if (kind == u"truncated") {
        WriteSettingsFile(m_dir->path(), target());
        const QByteArray complete = readAll(settingsPath());
        // The full document must be long enough that cutting it in half lands inside the XML,
        // giving a truncated document rather than an empty one.
        QVERIFY(complete.size() > 200);
        bytes = complete.left(complete.size() / 2);
    }
    writeSettings(bytes);
    setState("TypeMap", 5);
    const QRect frame = m_form->frameGeometry();

    // The message names the file in native separators. Nothing is applied, and ReadSettingsFile
    // itself leaves the file byte for byte; only the window's ReadSettings moves it aside.
    const QString message = readExpectingError();
    QVERIFY2(message.contains(QStringLiteral("not a well-formed XML document")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(settingsPath())), qPrintable(message));
    QCOMPARE(MapViewport.ActiveTileSource, 5);
    QVERIFY(!MapViewport.TileViewRestored);
    QCOMPARE(m_form->frameGeometry(), frame);
    QCOMPARE(readAll(settingsPath()), bytes);
}

void SettingsFileTest::failedWriteKeepsStoredSettings_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("file size limit") << "file size limit";
    QTest::newRow("directory in the file's place") << "directory";
}

void SettingsFileTest::failedWriteKeepsStoredSettings()
{
    QFETCH(QString, cause);

    // In the directory case, a directory is placed where the file would go, so there is no stored
    // document to compare afterwards.
    const bool directory = cause == u"directory";
    const QByteArray stored = document("Zarnek", "<TypeMap>3</TypeMap>");
    if (directory)
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("KVPolytrace.xml")));
    else
        writeSettings(stored);

    // The folder's permissions and the file size limit are saved so restore can undo both.
    const QFile::Permissions writable = QFile::permissions(m_dir->path());
    struct rlimit limit { };
    QVERIFY(getrlimit(RLIMIT_FSIZE, &limit) == 0);
    const struct rlimit savedLimit = limit;
    auto restore = [&] {
        QFile::setPermissions(m_dir->path(), writable);
        setrlimit(RLIMIT_FSIZE, &savedLimit);
        std::signal(SIGXFSZ, SIG_DFL);
    };
    // The guard runs restore even when a QVERIFY or QSKIP below returns early, so the temporary
    // directory can still be removed and later tests are not limited.
    const auto restoreOnFailure = qScopeGuard(restore);
    if (cause == u"read-only folder") {
        // With only owner read and execute, the folder can be listed but no file can be created in
        // it.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
        // If creating a probe file still succeeds, the permission cannot cause the failure, and
        // the row is skipped.
        QFile probe(m_dir->filePath(QStringLiteral("probe")));
        if (probe.open(QIODevice::WriteOnly))
            QSKIP("this user writes into read-only folders (root)");
    } else if (cause == u"file size limit") {
        // The new document runs out of room half-way.
        std::signal(SIGXFSZ, SIG_IGN);
        // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the
        // process. A 64-byte limit is smaller than the document.
        limit.rlim_cur = 64;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }

    QString message;
    try {
        WriteSettingsFile(m_dir->path(), target());
    } catch (const SettingsError &error) {
        message = QString::fromUtf8(error.what());
    }
    // Permissions and the limit are restored before the checks, so the reads and the directory
    // listing below run normally.
    restore();

    QVERIFY2(message.startsWith(QStringLiteral("Cannot write the settings file ") +
                                QDir::toNativeSeparators(settingsPath()) + QStringLiteral(": ")),
             qPrintable(message));
    if (directory) {
        QVERIFY(QFileInfo(settingsPath()).isDir());
    } else {
        QCOMPARE(readAll(settingsPath()), stored);
    }
    // Only the settings entry may remain, so a failed write leaves no partial or temporary file
    // beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("KVPolytrace.xml")});
}

void SettingsFileTest::unreadableFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("earlier"); // files set aside by earlier starts
    QTest::addColumn<QString>("keptAs");
    QTest::addColumn<QString>("reason");

    // The date text cannot be read in any format, so the read stops with a date error after
    // TypeMap.
    const QByteArray badDate = document("Zarnek", "<TypeMap>0</TypeMap><DateBegin>30 Aug 20x0</DateBegin>");
    QTest::newRow("bad date") << badDate << QStringList() << "KVPolytrace.xml.bad"
                              << "'30 Aug 20x0' is not a valid date";
    QTest::newRow("not XML") << QByteArray("TypeMap=3\n") << QStringList() << "KVPolytrace.xml.bad"
                             << "not a well-formed XML document";
    // Earlier set-aside copies take .bad and .bad2, so the next free name, .bad3, is expected.
    QTest::newRow("earlier copies kept") << badDate << QStringList{"KVPolytrace.xml.bad", "KVPolytrace.xml.bad2"}
                                         << "KVPolytrace.xml.bad3"
                                         << "is not a valid date";
    // Five mebibytes of digits in a single value, which the reader refuses as too large.
    QByteArray huge = document("Zarnek", "<GroupBox1Width>" + QByteArray(5 << 20, '7') + "</GroupBox1Width>");
    QTest::newRow("too large") << huge << QStringList() << "KVPolytrace.xml.bad"
                               << "is too large";
}

// The start goes on from a file that cannot be read: the box says why, where
// the file was kept and that the session's settings will be written; the
// file is kept byte for byte and the close writes a new one.
void SettingsFileTest::unreadableFileIsSetAside()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, earlier);
    QFETCH(QString, keptAs);
    QFETCH(QString, reason);

    writeSettings(bytes);
    for (const QString &name : earlier)
        QVERIFY(writeAll(m_dir->filePath(name), name.toUtf8()));
    QStringList boxes;
    // The responder records each box's text instead of showing it, and returns a default reply.
    // The previous responder is put back by the guard even if a check returns early.
    const Dialogs::Responder previous = Dialogs::setDialogResponder([&boxes](const Dialogs::Request &request) {
        boxes << request.text;
        return Dialogs::Reply{};
    });
    const auto restore = qScopeGuard([&] { Dialogs::setDialogResponder(previous); });
    // The form reads from ProgramDir, whose trailing slash this code adds, so the form uses the
    // temporary directory.
    m_form->ProgramDir = m_dir->path() + u'/';
    m_form->ReadSettings();

    QCOMPARE(boxes.size(), 1);
    const QString keptPath = QDir::toNativeSeparators(m_dir->filePath(keptAs));
    QVERIFY2(boxes.at(0).contains(reason), qPrintable(boxes.at(0)));
    QVERIFY2(boxes.at(0).contains(QStringLiteral("kept as ") + keptPath), qPrintable(boxes.at(0)));
    QVERIFY2(boxes.at(0).contains(QStringLiteral("will be written at close as usual")), qPrintable(boxes.at(0)));
    // Even for the five-mebibyte file, the box stays short because it does not quote the whole
    // value.
    QVERIFY2(boxes.at(0).size() < 1000, "the box quotes no long value");
    QCOMPARE(readAll(m_dir->filePath(keptAs)), bytes);
    for (const QString &name : earlier)
        QCOMPARE(readAll(m_dir->filePath(name)), name.toUtf8());
    // The unreadable file was moved, not copied, so the settings path is free for the new file.
    QVERIFY(!QFile::exists(settingsPath()));
    // The rest as on a first run.
    QCOMPARE(MapViewport.Zoom, 3);
    QCOMPARE(m_form->OpenDialogMaps.FileName, SettingsKeys::defaultMapFileName(m_form->ProgramDir));

    // Closing the window writes the session's settings again. The read that follows throws if the
    // new file does not read, which fails the test.
    QVERIFY(m_form->close());
    QVERIFY(QFile::exists(settingsPath()));
    ReadSettingsFile(m_dir->path(), target()); // the new file reads
    // A successful read shows no further box.
    QCOMPARE(boxes.size(), 1);
}

QTEST_MAIN(SettingsFileTest)
#include "tst_settings_file.moc"
