/*
 * Exercises the main window TKVPolygonForm: its widget tree, its popup menus and their pictures,
 * the state after a first show, the show sequence when a step fails or a close arrives midway, the
 * splitter and resize layout, closing, and the installing of Qt's own translations. Before each
 * test, init builds a fresh form in an empty temporary program folder, and cleanup destroys it.
 * Tests that need the window on screen call showWindow, which waits until the form's ShowSteps
 * have all run. Tests add named steps to ShowSteps to stage failures, restored settings or a close
 * click. Several checks read shared globals such as MapViewport, MapLayerBitmap and
 * ClosingRequested directly, because the form writes its state there.
 */
#include "app/kvpolygonform.h"
#include "app/paint_box.h"
#include "app/qt_translations.h"
#include "app/splitter_bar.h"
#include "dialogs/dialogs.h"
#include "dialogs/handler_guard.h"
#include "map/map_viewport.h"
#include "map/render_state.h"
#include "tests/support/private_bus.h"

#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>

#include <memory>
#include <stdexcept>

namespace {

// Answers every box like a person pressing OK, and remembers what was asked.
struct RecordingResponder {
    // Every request in the order it was asked, so tests can count the boxes and read each one's
    // kind and text.
    QList<Dialogs::Request> requests;
    // The responder that was in place before, kept so the destructor can put it back; nested
    // recorders therefore unwind in reverse order.
    Dialogs::Responder previous;

    RecordingResponder()
    {
        // setDialogResponder returns the responder it replaces. The lambda captures this, so the
        // recorder must stay alive while installed, which its destructor guarantees by restoring
        // the previous one first.
        previous = Dialogs::setDialogResponder([this](const Dialogs::Request &request) {
            requests.append(request);
            // Every box gets Ok with an empty second field, so no dialog ever waits for a real
            // click during a test.
            return Dialogs::Reply{Dialogs::Ok, {}};
        });
    }
    // Put back the earlier responder, so boxes after the test go where they went before it.
    ~RecordingResponder() { Dialogs::setDialogResponder(previous); }
};

// Renders an icon at the 16×16 size of the marker pictures and converts it to one fixed pixel
// format, so the icon compares pixel by pixel with an ImageList2 picture.
QImage pictureOf(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Uses only the application and its translators, never the form, though init and cleanup still
    // run around each of its rows.
    void qtTextsInTheSystemLanguage_data();
    void qtTextsInTheSystemLanguage();
    // Runs once, before any init, so the bus address is in the environment before the first form
    // is constructed.
    void initTestCase();
    // Runs before every test function and every data row, so each row starts from a brand new
    // window.
    void init();
    void cleanup();

    void componentTree_data();
    void componentTree();
    void menuItems_data();
    void menuItems();
    void arrowOpensItsMenuBelowItself_data();
    void arrowOpensItsMenuBelowItself();
    void radioMenusUncheckSiblings_data();
    void radioMenusUncheckSiblings();
    void toggleMenusAreIndependent();
    void markerItemSwapsPictureAndReopens();
    void imageListsHoldColourAndGreyPictures();
    void firstRunState();
    void checkedMarkersShowColourAfterShow();
    void exceptionInShowStepLeavesUsableWindow();
    void exceptionInHandlerIsShownAndProgramGoesOn();
    void splitterDragsCarsPaneWidth();
    void anchoredControlsFollowResize();
    void closeFreesSharedState();
    void closeDuringShowWaitsForTheSequence();

private:
    // Shows the form and returns only after its show sequence has finished; tests that read layout
    // or shown state call it first.
    void showWindow();
    std::unique_ptr<TKVPolygonForm> m_form;
    // Replaced on each init; the previous QTemporaryDir is destroyed then, which removes its
    // folder.
    std::unique_ptr<QTemporaryDir> m_programDir;
    kestrava::test::PrivateBus m_bus;
};

void WindowTest::initTestCase()
{
    // The window lists the vehicles of a real tracking server, here an empty one.
    QVERIFY(m_bus.start());
    // The form's bus connection then reaches the private bus, where the tracking server's vehicle
    // list is empty.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
}

void WindowTest::init()
{
    // A program folder of its own: nothing read from or written to the build's.
    m_programDir = std::make_unique<QTemporaryDir>();
    // Set before the form exists, so the form takes its ProgramDir from the fresh folder;
    // firstRunState checks that the open dialog starts there.
    TKVPolygonForm::ProgramDirOverride = m_programDir->path();
    m_form = std::make_unique<TKVPolygonForm>();
    // Code that reaches the window through the global KVPolygonForm sees this test's instance.
    KVPolygonForm = m_form.get();
}

void WindowTest::cleanup()
{
    // Destroys the window after each test or row, so its destructor runs before the next init
    // builds another.
    m_form.reset();
}

void WindowTest::showWindow()
{
    m_form->show();
    // Exposure comes first; the show steps only run once the window has actually been shown.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // The steps run after show() returns, so the flag is polled; QTRY_VERIFY gives up after five
    // seconds.
    QTRY_VERIFY(m_form->ShowSequenceDone);
}

// One row per component: its objectName, its exact class, the objectName of its direct parent, and
// the caption expected where the class has one.
void WindowTest::componentTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QString>("caption");

    QTest::newRow("ToolBar1") << "ToolBar1"
                              << "QToolBar"
                              << "KVPolygonForm"
                              << "";
    QTest::newRow("Panel1") << "Panel1"
                            << "QWidget"
                            << "ToolBar1"
                            << "";
    QTest::newRow("StaticText1") << "StaticText1"
                                 << "QLabel"
                                 << "Panel1"
                                 << "С:";
    QTest::newRow("DateBegin") << "DateBegin"
                               << "QDateEdit"
                               << "Panel1"
                               << "";
    QTest::newRow("TimeBegin") << "TimeBegin"
                               << "QTimeEdit"
                               << "Panel1"
                               << "";
    QTest::newRow("StaticText2") << "StaticText2"
                                 << "QLabel"
                                 << "Panel1"
                                 << "По:";
    QTest::newRow("DateEnd") << "DateEnd"
                             << "QDateEdit"
                             << "Panel1"
                             << "";
    QTest::newRow("TimeEnd") << "TimeEnd"
                             << "QTimeEdit"
                             << "Panel1"
                             << "";
    // The twelve toolbar buttons are all plain QToolButtons parented to ToolBar1; being icon-only,
    // they have no caption to compare.
    for (const char *button :
         {"ToolButton7", "ToolButton1", "SpeedButton1", "ToolButton6", "SpeedButton5", "ToolButton2", "SpeedButton2",
          "ToolButton5", "SpeedButton4", "ToolButton3", "ToolButton4", "SpeedButton3"}) {
        QTest::newRow(button) << button << "QToolButton"
                              << "ToolBar1"
                              << "";
    }
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "QGroupBox"
                               << "KVPolygonForm"
                               << "Список ТС";
    QTest::newRow("cblCarsList") << "cblCarsList"
                                 << "QListWidget"
                                 << "GroupBox1"
                                 << "";
    QTest::newRow("Button1") << "Button1"
                             << "QPushButton"
                             << "GroupBox1"
                             << "Построить";
    // TSplitter and TPaintBox are the program's own classes; className demands exactly these
    // names, not a Qt base class.
    QTest::newRow("Splitter1") << "Splitter1"
                               << "TSplitter"
                               << "KVPolygonForm"
                               << "";
    QTest::newRow("GroupBox2") << "GroupBox2"
                               << "QGroupBox"
                               << "KVPolygonForm"
                               << "Карта";
    QTest::newRow("PaintBox1") << "PaintBox1"
                               << "TPaintBox"
                               << "GroupBox2"
                               << "";
    QTest::newRow("StatusBar1") << "StatusBar1"
                                << "QStatusBar"
                                << "KVPolygonForm"
                                << "";
    QTest::newRow("PopupMenu1") << "PopupMenu1"
                                << "QMenu"
                                << "KVPolygonForm"
                                << "";
    QTest::newRow("PopupMenu5") << "PopupMenu5"
                                << "QMenu"
                                << "KVPolygonForm"
                                << "";
    QTest::newRow("Timer1") << "Timer1"
                            << "QTimer"
                            << "KVPolygonForm"
                            << "";
    QTest::newRow("Timer2") << "Timer2"
                            << "QTimer"
                            << "KVPolygonForm"
                            << "";
}

void WindowTest::componentTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QString, caption);

    // findChild searches the whole tree, so the component may sit at any depth; the parent check
    // below pins down where.
    QObject *component = m_form->findChild<QObject *>(name);
    QVERIFY2(component, qPrintable(name));
    // metaObject gives the most derived class, so a subclass of the expected class fails this
    // check.
    QCOMPARE(QString::fromLatin1(component->metaObject()->className()), className);
    QVERIFY(component->parent());
    // Only the direct parent counts, e.g. StaticText1 must sit in Panel1, not merely somewhere
    // under ToolBar1.
    QCOMPARE(component->parent()->objectName(), parentName);
    // Captions are compared only for labels, group boxes and push buttons; for every other class
    // the caption column is left unchecked.
    if (auto *label = qobject_cast<QLabel *>(component))
        QCOMPARE(label->text(), caption);
    if (auto *box = qobject_cast<QGroupBox *>(component))
        QCOMPARE(box->title(), caption);
    if (auto *button = qobject_cast<QPushButton *>(component))
        QCOMPARE(button->text(), caption);
    if (auto *tool = qobject_cast<QToolButton *>(component)) {
        QVERIFY2(!tool->toolTip().isEmpty(), "every icon-only button has a tooltip");
        // The SpeedButtonN controls are the narrow 17×26 down-arrow buttons beside the tool
        // buttons; arrowOpensItsMenuBelowItself pairs each with its menu.
        if (name.startsWith(QLatin1String("SpeedButton"))) {
            QCOMPARE(tool->size(), QSize(17, 26));
            QCOMPARE(tool->arrowType(), Qt::DownArrow);
        }
    }
}

void WindowTest::menuItems_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("exclusive");

    // number is the int in the action's data; checked, enabled and exclusive are its state before
    // the window is shown.
    struct Row {
        const char *menu, *item, *caption;
        int number;
        bool checked, enabled, exclusive;
    };
    // The level items of PopupMenu2 start disabled; radioMenusUncheckSiblings enables them as an
    // open map would. N110 and N42 share the number 29.
    const Row rows[] = {
        {"PopupMenu1", "N11", "Google Sat", 1, false, true, true},
        {"PopupMenu1", "GoogleMaps1", "Google Maps", 2, true, true, true},
        {"PopupMenu1", "GoogleLnd1", "Google Lnd", 3, false, true, true},
        {"PopupMenu1", "OpenStreet1", "OpenStreet", 4, false, true, true},
        {"PopupMenu1", "WikiMapia1", "WikiMapia", 5, false, true, true},
        {"PopupMenu1", "CosmoSnimkisat1", "CosmoSnimki(sat)", 6, false, true, true},
        {"PopupMenu1", "CosmoSnimkimap1", "CosmoSnimki(map)", 7, false, true, true},
        {"PopupMenu1", "YandexSat1", "Yandex Sat", 8, false, true, true},
        {"PopupMenu1", "YandexMap1", "Yandex Map", 9, false, true, true},
        {"PopupMenu1", "YahooSat1", "Yahoo Sat", 10, false, true, true},
        {"PopupMenu1", "YahooMap1", "Yahoo Map", 11, false, true, true},
        {"PopupMenu1", "MailSat1", "Mail Sat", 12, false, true, true},
        {"PopupMenu1", "MailMap1", "Mail Map", 13, false, true, true},
        {"PopupMenu1", "Navitel1", "Navitel", 14, false, true, true},
        {"PopupMenu1", "Visicom1", "Visicom", 15, false, true, true},
        {"PopupMenu2", "N01", "Уровень 0", 0, true, false, true},
        {"PopupMenu2", "N12", "Уровень 1", 1, false, false, true},
        {"PopupMenu2", "N51", "Уровень 5", 5, false, false, true},
        {"PopupMenu2", "N91", "Уровень 9", 9, false, false, true},
        {"PopupMenu3", "N9", "Изометрия", 1, true, true, true},
        {"PopupMenu3", "N10", "Перспектива", 2, false, true, true},
        {"PopupMenu4", "N13", "Контрольные точки и вызовы", 0, false, true, false},
        {"PopupMenu4", "N14", "Геозоны", 0, false, true, false},
        {"PopupMenu5", "N15", "Остановки", 17, false, true, false},
        {"PopupMenu5", "N16", "Сигнал", 18, false, true, false},
        {"PopupMenu5", "N17", "Питание", 19, false, true, false},
        {"PopupMenu5", "N18", "Скорость", 28, false, true, false},
        {"PopupMenu5", "N110", "Бак 1", 29, false, true, false},
        {"PopupMenu5", "N42", "Бак 4", 29, false, true, false},
        {"PopupMenu5", "N111", "Датчик 1", 20, false, true, false},
        {"PopupMenu5", "N23", "Датчик 2", 21, false, true, false},
        {"PopupMenu5", "N82", "Датчик 8", 27, false, true, false},
    };
    for (const Row &row : rows) {
        // Rows are named by item objectName, so each name must be unique; the captions come from
        // UTF-8 because several are Cyrillic.
        QTest::newRow(row.item) << row.menu << row.item << QString::fromUtf8(row.caption) << row.number << row.checked
                                << row.enabled << row.exclusive;
    }
}

void WindowTest::menuItems()
{
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(QString, caption);
    QFETCH(int, number);
    QFETCH(bool, checked);
    QFETCH(bool, enabled);
    QFETCH(bool, exclusive);

    auto *popup = m_form->findChild<QMenu *>(menu);
    QVERIFY(popup);
    QAction *action = nullptr;
    // Only the popup's direct actions are searched; if two share a name, the last one found wins.
    for (QAction *candidate : popup->actions()) {
        if (candidate->objectName() == item)
            action = candidate;
    }
    QVERIFY2(action, qPrintable(item));
    QCOMPARE(action->text(), caption);
    // toInt gives 0 for missing data, so the rows with number 0 also pass when an action carries
    // no data at all.
    QCOMPARE(action->data().toInt(), number);
    QVERIFY(action->isCheckable());
    QCOMPARE(action->isChecked(), checked);
    QCOMPARE(action->isEnabled(), enabled);
    // An item outside any group counts as non-exclusive, just like one in a non-exclusive group.
    QCOMPARE(action->actionGroup() != nullptr && action->actionGroup()->isExclusive(), exclusive);
}

void WindowTest::arrowOpensItsMenuBelowItself_data()
{
    QTest::addColumn<QString>("arrow");
    QTest::addColumn<QString>("menu");
    QTest::newRow("tile sources") << "SpeedButton1"
                                  << "PopupMenu1";
    QTest::newRow("levels") << "SpeedButton3"
                            << "PopupMenu2";
    QTest::newRow("3D view") << "SpeedButton5"
                             << "PopupMenu3";
    QTest::newRow("checkpoints") << "SpeedButton4"
                                 << "PopupMenu4";
    QTest::newRow("markers") << "SpeedButton2"
                             << "PopupMenu5";
}

void WindowTest::arrowOpensItsMenuBelowItself()
{
    QFETCH(QString, arrow);
    QFETCH(QString, menu);
    showWindow();

    auto *button = m_form->findChild<QToolButton *>(arrow);
    auto *popup = m_form->findChild<QMenu *>(menu);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(popup->isVisible());
    // The menu's top-left corner must land on the button's bottom-left corner, in screen
    // coordinates.
    QCOMPARE(popup->pos(), button->mapToGlobal(QPoint(0, button->height())));
    // Opening one menu leaves every other popup of the form hidden.
    for (QMenu *other : m_form->findChildren<QMenu *>()) {
        if (other != popup)
            QVERIFY2(!other->isVisible(), qPrintable(other->objectName()));
    }
    popup->close();
}

void WindowTest::radioMenusUncheckSiblings_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("tile sources") << "PopupMenu1"
                                  << "GoogleMaps1"
                                  << "YandexMap1";
    QTest::newRow("levels") << "PopupMenu2"
                            << "N01"
                            << "N41";
    QTest::newRow("3D view") << "PopupMenu3"
                             << "N9"
                             << "N10";
}

void WindowTest::radioMenusUncheckSiblings()
{
    QFETCH(QString, menu);
    QFETCH(QString, initial);
    QFETCH(QString, chosen);

    auto *popup = m_form->findChild<QMenu *>(menu);
    QAction *chosenItem = nullptr;
    for (QAction *item : popup->actions()) {
        // Runs before the trigger below, so the chosen level item can be triggered at all.
        item->setEnabled(true); // the level menu enables what an open map offers
        if (item->objectName() == chosen)
            chosenItem = item;
    }
    QVERIFY(chosenItem);
    // Triggering checks the chosen item; the exclusive group unchecks the one that was checked
    // before it.
    chosenItem->trigger();
    for (QAction *item : popup->actions()) {
        // Separators are skipped because they are never checked; every other item must be checked
        // exactly when it is the chosen one.
        if (!item->isSeparator())
            QCOMPARE(item->isChecked(), item == chosenItem);
    }
    Q_UNUSED(initial);
}

// Runs without showing the window: the checkpoint items and the marker items are plain toggles
// with no group between them.
void WindowTest::toggleMenusAreIndependent()
{
    m_form->N13->trigger();
    QVERIFY(m_form->N13->isChecked());
    QVERIFY(!m_form->N14->isChecked());
    m_form->N14->trigger();
    QVERIFY(m_form->N13->isChecked());
    QVERIFY(m_form->N14->isChecked());

    const QList<QAction *> markers = m_form->markerItems();
    // markerItems returns sixteen entries, more than menuItems lists; this test relies only on the
    // count and on the order.
    QCOMPARE(markers.size(), 16);
    markers.at(0)->trigger();
    markers.at(5)->trigger();
    // Only the first and the sixth stay checked, so checking one marker never unchecks another.
    for (int i = 0; i < markers.size(); ++i)
        QCOMPARE(markers.at(i)->isChecked(), i == 0 || i == 5);
}

void WindowTest::markerItemSwapsPictureAndReopens()
{
    showWindow();
    QAction *stops = m_form->markerItems().at(0);
    QCOMPARE(stops->objectName(), QStringLiteral("N15"));

    // Checking N15 switches its data from 17 to 1, and its icon to the colour picture at that
    // index.
    stops->trigger();
    QCOMPARE(stops->data().toInt(), 1);
    QCOMPARE(pictureOf(stops->icon()), m_form->ImageList2.pixmap(1).toImage());
    // Triggering a marker opens PopupMenu5 again under its arrow, so several markers can be picked
    // in a row.
    QTRY_VERIFY(m_form->PopupMenu5->isVisible());
    QCOMPARE(m_form->PopupMenu5->pos(), m_form->SpeedButton2->mapToGlobal(QPoint(0, m_form->SpeedButton2->height())));
    m_form->PopupMenu5->close();

    stops->trigger();
    // Unchecking adds 16 again: 1 becomes 17, the grey copy of the same picture.
    QCOMPARE(stops->data().toInt(), 17);
    QCOMPARE(pictureOf(stops->icon()), m_form->ImageList2.pixmap(17).toImage());

    // The checkpoint items behave the same way, reopening PopupMenu4 under SpeedButton4.
    m_form->N14->trigger();
    QTRY_VERIFY(m_form->PopupMenu4->isVisible());
    QCOMPARE(m_form->PopupMenu4->pos(), m_form->SpeedButton4->mapToGlobal(QPoint(0, m_form->SpeedButton4->height())));
}

void WindowTest::imageListsHoldColourAndGreyPictures()
{
    // ImageList2 holds sixteen colour pictures at 0–15 and their grey copies at 16–31; ImageList3
    // holds sixteen 24×24 glyphs.
    QCOMPARE(m_form->ImageList2.count(), 32);
    QCOMPARE(m_form->ImageList3.count(), 16);
    QCOMPARE(m_form->ImageList3.size(), QSize(24, 24));
    for (int i = 0; i < 16; ++i) {
        const QImage colour = m_form->ImageList2.pixmap(i).toImage();
        const QImage grey = m_form->ImageList2.pixmap(i + 16).toImage();
        const QImage glyph = m_form->ImageList3.pixmap(i).toImage();
        QVERIFY2(colour.pixelColor(8, 8).alpha() == 255, "picture drawn");
        QCOMPARE(grey.pixelColor(8, 8).saturation(), 0);
        // A grey copy has to differ from its original unless that original is itself without
        // saturation, in which case both may be equal.
        QVERIFY2(colour.pixelColor(8, 8) != grey.pixelColor(8, 8) || colour.pixelColor(8, 8).saturation() == 0,
                 "grey copy differs");
        QCOMPARE(glyph.pixelColor(0, 0).alpha(), 0); // transparent corners
        // The top-centre pixel at (12, 2) is opaque while the corner at (0, 0) is clear.
        QCOMPARE(glyph.pixelColor(12, 2).alpha(), 255);
    }
    // Only these indices of ImageList1 are checked for a drawn centre pixel.
    for (int index : {9, 10, 25, 26, 29, 30, 34})
        QVERIFY(m_form->ImageList1.pixmap(index).toImage().pixelColor(8, 8).alpha() > 0);
}

void WindowTest::firstRunState()
{
    // Leftover values from a previous run; the show must overwrite both, to 2 and 3.
    MapViewport.TempNumberMapGe = 9;
    MapViewport.Zoom = 11;
    showWindow();

    QVERIFY(m_form->tileSourceItem(2)->isChecked());
    QCOMPARE(m_form->tileSourceItem(2)->objectName(), QStringLiteral("GoogleMaps1"));
    // 2 is the data number of GoogleMaps1 in menuItems_data, the tile source checked on first run.
    QCOMPARE(MapViewport.TempNumberMapGe, 2);
    QCOMPARE(MapViewport.ActiveTileSource, 0);
    QCOMPARE(MapViewport.Mode, MapMode::None);
    QCOMPARE(MapViewport.Zoom, 3);
    QCOMPARE(MapViewport.DeltaXMouseGe, 512);
    QCOMPARE(MapViewport.DeltaYMouseGe, 512);
    QCOMPARE(MapViewport.MapHandle, 0);
    QCOMPARE(MapViewport.Type3D, uint8_t(0));
    QVERIFY(!ClosingRequested);
    QCOMPARE(m_form->pos(), QPoint(0, 0));
    // With an empty program folder the window keeps its default geometry; the paint box, the
    // viewport and the map bitmap all share one size, 572×569.
    QCOMPARE(m_form->size(), QSize(790, 636));
    QCOMPARE(m_form->PaintBox1->size(), QSize(572, 569));
    QCOMPARE(MapViewport.ViewWidth, 572);
    QCOMPARE(MapViewport.ViewHeight, 569);
    QCOMPARE(MapLayerBitmap.size(), QSize(572, 569));
    QCOMPARE(MapLayerBitmap.pixel(10, 10), QColor(Qt::white).rgb());
    QVERIFY(m_form->ProgramDir.endsWith(QLatin1Char('/')));
    QCOMPARE(m_form->OpenDialogMaps.InitialDir, m_form->ProgramDir);
    // The map dialog defaults to MapFile.mp inside ProgramDir, which carries a trailing slash so
    // the two simply join.
    QCOMPARE(m_form->OpenDialogMaps.FileName, m_form->ProgramDir + "MapFile.mp");
    QVERIFY(m_form->ToolButton6->isEnabled());
    QVERIFY(!m_form->ToolButton6->isChecked());
}

void WindowTest::checkedMarkersShowColourAfterShow()
{
    // As the settings read would restore them before the marker set-up.
    const QList<QAction *> markers = m_form->markerItems();
    QAction *sensor3 = m_form->findChild<QAction *>(QStringLiteral("N33"));
    QVERIFY(sensor3);
    // N33 is checked before the show, as the settings read would leave it.
    sensor3->setChecked(true);
    MapViewport.Type3D = 2;
    // Inserted at index 3, ahead of the steps that reflect Type3D on the toolbar and in the menu;
    // with 2 they end with ToolButton6 and N10 (number 2) checked.
    m_form->ShowSteps.insert(3, {QStringLiteral("restored view"), [] { MapViewport.Type3D = 2; }});
    showWindow();

    // The checked sensor shows colour picture 6; every unchecked marker keeps a grey index of 16
    // or more.
    QCOMPARE(sensor3->data().toInt(), 6);
    QCOMPARE(pictureOf(sensor3->icon()), m_form->ImageList2.pixmap(6).toImage());
    for (QAction *item : markers) {
        if (item != sensor3)
            QVERIFY(item->data().toInt() >= 16);
    }
    QVERIFY(m_form->ToolButton6->isChecked());
    QVERIFY(m_form->N10->isChecked());
}

void WindowTest::exceptionInShowStepLeavesUsableWindow()
{
    RecordingResponder responder;
    bool laterStepRan = false;
    // A step at index 1 that throws, as a server step would when it fails.
    m_form->ShowSteps.insert(
        1, {QStringLiteral("failing"), [] { throw std::runtime_error("server unreachable, ClassID: x"); }});
    m_form->ShowSteps.append({QStringLiteral("later"), [&laterStepRan] { laterStepRan = true; }});
    MapViewport.Zoom = 7;
    showWindow();

    // The failure shows one error box carrying exactly the exception's message, and the remaining
    // steps are skipped.
    QCOMPARE(responder.requests.size(), 1);
    QCOMPARE(responder.requests.at(0).kind, Dialogs::Kind::Error);
    QCOMPARE(responder.requests.at(0).text, QStringLiteral("server unreachable, ClassID: x"));
    QVERIFY(!laterStepRan);
    QCOMPARE(MapViewport.Zoom, 7); // the world was not centred: that step came later

    // ShowSequenceDone still comes true, and the toolbar and menus keep working after the failure.
    QVERIFY(m_form->isVisible());
    QTest::mouseClick(m_form->SpeedButton1, Qt::LeftButton);
    QTRY_VERIFY(m_form->PopupMenu1->isVisible());
    m_form->PopupMenu1->close();
    QTest::mouseClick(m_form->ToolButton2, Qt::LeftButton);
    QVERIFY(m_form->ToolButton2->isChecked());
}

void WindowTest::exceptionInHandlerIsShownAndProgramGoesOn()
{
    RecordingResponder responder;
    int calls = 0;
    // guarded wraps a callable so that what it throws becomes an error box and the caller goes on.
    auto handler = guarded([&calls](int value) {
        ++calls;
        if (value < 0)
            throw std::invalid_argument("negative");
        if (value == 0)
            throw 42;
    });
    // The three calls throw a standard exception, throw an int, and return normally; each one runs
    // its body, so calls ends at 3.
    handler(-1);
    handler(0);
    handler(1);
    QCOMPARE(calls, 3);
    QCOMPARE(responder.requests.size(), 2);
    QCOMPARE(responder.requests.at(0).text, QStringLiteral("negative"));
    // Only the standard exception has a what() text, so the int thrown by the second call leaves
    // the box with an empty text.
    QCOMPARE(responder.requests.at(1).text, QString()); // not a standard exception: no message
}

void WindowTest::splitterDragsCarsPaneWidth()
{
    showWindow();
    // The cars pane starts 206 pixels wide, with the 3-pixel splitter right at its edge.
    QCOMPARE(m_form->GroupBox1->width(), 206);
    QCOMPARE(m_form->Splitter1->width(), 3);
    QCOMPARE(m_form->Splitter1->x(), 206);

    QTest::mousePress(m_form->Splitter1, Qt::LeftButton, {}, QPoint(1, 100));
    // Pressing at x 1 and releasing at x 61 drags 60 pixels right: the pane grows from 206 to 266,
    // the map box starts at 266 + 3 = 269.
    QTest::mouseMove(m_form->Splitter1, QPoint(61, 100));
    QTest::mouseRelease(m_form->Splitter1, Qt::LeftButton, {}, QPoint(61, 100));
    QCOMPARE(m_form->GroupBox1->width(), 266);
    QCOMPARE(m_form->GroupBox2->x(), 269);
    // The car list keeps a 9-pixel margin inside its group box.
    QCOMPARE(m_form->cblCarsList->width(), 266 - 9);
}

void WindowTest::anchoredControlsFollowResize()
{
    showWindow();
    // From 790×636 to 900×700: 110 pixels wider and 64 taller.
    m_form->resize(900, 700);
    // The paint box takes the whole gain in both directions while its top-left corner stays put.
    QTRY_COMPARE(m_form->PaintBox1->size(), QSize(572 + 110, 569 + 64));
    QCOMPARE(m_form->PaintBox1->pos(), QPoint(6, 16));
    // The car list and its box grow only in height by 64, and Button1 moves down by the same 64.
    QCOMPARE(m_form->cblCarsList->size(), QSize(197, 526 + 64));
    QCOMPARE(m_form->Button1->geometry(), QRect(3, 548 + 64, 197, 25));
    QCOMPARE(m_form->GroupBox1->geometry(), QRect(0, 29, 206, 588 + 64));
    // The status bar stays at the bottom edge: 700 − 1 = 699.
    QCOMPARE(m_form->StatusBar1->geometry().bottom(), 699);
    QCOMPARE(m_form->ToolBar1->height(), 29);
}

void WindowTest::closeFreesSharedState()
{
    showWindow();
    bool canClose = false;
    // FormCloseQuery reports through its bool argument whether the window may close.
    m_form->FormCloseQuery(canClose);
    QVERIFY(canClose);
    QVERIFY(ClosingRequested);
    // Agreeing to close also frees the shared bitmaps and empties the first quick tile list.
    QVERIFY(MapLayerBitmap.isNull());
    QVERIFY(ScreenBitmap.isNull());
    QCOMPARE(QuickTileLists[0].count, 0);
}

void WindowTest::closeDuringShowWaitsForTheSequence()
{
    // Starts true, so a false afterwards proves close() was called and refused.
    bool closeAllowed = true;
    bool laterStepRan = false;
    // As a close click would arrive while a step waits for the server.
    m_form->ShowSteps.insert(
        4, {QStringLiteral("close click"), [this, &closeAllowed] { closeAllowed = m_form->close(); }});
    m_form->ShowSteps.append({QStringLiteral("later"), [&laterStepRan] { laterStepRan = true; }});
    m_form->show();
    QTRY_VERIFY(m_form->ShowSequenceDone);
    QVERIFY(!closeAllowed);
    // After the refused close no later step runs: the sequence stops at that point.
    QVERIFY(!laterStepRan);
    // The refused close is carried out once the sequence has ended, which also frees the map
    // bitmap.
    QTRY_VERIFY(!m_form->isVisible()); // closed once the sequence had ended
    QVERIFY(MapLayerBitmap.isNull());
}

void WindowTest::qtTextsInTheSystemLanguage_data()
{
    QTest::addColumn<QString>("locale");
    // installed is whether InstallQtTranslations reports a translation set; for "C" it reports
    // none, and Qt's own English texts remain.
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("lookIn");
    QTest::newRow("Russian") << "ru_RU" << true << "Отмена"
                             << "Перейти к:";
    QTest::newRow("German") << "de_DE" << true << "Abbrechen"
                            << "Suchen in:";
    QTest::newRow("C: Qt's own English") << "C" << false << "Cancel"
                                         << "Look in:";
}

// The file dialog and the standard buttons speak the captions' language.
void WindowTest::qtTextsInTheSystemLanguage()
{
    QFETCH(QString, locale);
    QFETCH(bool, installed);
    QFETCH(QString, cancel);
    QFETCH(QString, lookIn);

    auto *app = QCoreApplication::instance();
    // Runs on every exit, failures included, so the next row starts with no translators; it finds
    // them as children of the application object.
    const auto removeTranslators = qScopeGuard([app] {
        for (QTranslator *translator : app->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    });
    QCOMPARE(InstallQtTranslations(*app, QLocale(locale)), installed);
    // QPlatformTheme is the context in which Qt translates the standard dialog button texts.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), lookIn);
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
