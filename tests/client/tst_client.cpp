// The program as a client of the real tracking server: the vehicle list and
// the track build, on a private bus with a fleet made here.

#include "server/cars_list.h"

#include "app/kvpolygonform.h"
#include "dialogs/dialogs.h"
#include "dialogs/visible_text.h"
#include "map/map_viewport.h"
#include "map/render_state.h"
#include "server/hr_check.h"
#include "server/kestrava_automation.h"
#include "server/server_errors.h"
#include "server/track_builder.h"
#include "tests/support/private_bus.h"
#include "tests/support/telemetry_builder.h"
#include "tracks/track_data.h"
#include <QTemporaryDir>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include <kestrava/interface.h>

#include <cmath>
#include <csignal>
#include <memory>

using kestrava::test::TelemetryBuilder;

namespace {

// Answers the boxes as a test says and records every question.
// What a build's outcome adds when no map is open to show the tracks.
const QString NoMapHint = QStringLiteral(". Треки построены; чтобы их увидеть, откройте карту");

// Each Responder replaces the box seam for its own lifetime and puts the earlier responder back in
// its destructor, so tests get scripted answers without touching the real dialogs. Every request
// is kept in order, whatever its kind. Only questions get questionAnswer; every other box is
// answered Ok.
struct Responder {
    QList<Dialogs::Request> requests;
    // The lambda reads this member through this at the time each question comes, so a test may
    // change it after construction and later questions get the new answer.
    int questionAnswer = Dialogs::Yes;
    // The responder that was in place before, restored by the destructor; with several Responders
    // alive, each must be destroyed after the ones made later for the chain to come back intact.
    Dialogs::Responder previous;

    Responder()
    {
        // The lambda keeps this, so the struct has to outlive the installation; the destructor
        // ends it before the members go away.
        previous = Dialogs::setDialogResponder([this](const Dialogs::Request &request) {
            requests.append(request);
            return Dialogs::Reply{request.kind == Dialogs::Kind::Question ? questionAnswer : Dialogs::Ok, {}};
        });
    }
    ~Responder() { Dialogs::setDialogResponder(previous); }

    // Builds the failure text for QVERIFY2. Each request becomes "caption: text", and they are
    // joined with " | ", for example "HRCHECK: x | Ошибка: y". With no requests the result is
    // empty.
    QByteArray describe() const
    {
        QStringList texts;
        for (const Dialogs::Request &request : requests)
            texts << request.caption + QStringLiteral(": ") + request.text;
        return texts.join(QStringLiteral(" | ")).toUtf8();
    }

    // Counts the recorded requests of one kind, for example how many questions came in before an
    // error box.
    int count(Dialogs::Kind kind) const
    {
        return int(std::count_if(requests.begin(), requests.end(),
                                 [kind](const Dialogs::Request &r) { return r.kind == kind; }));
    }
};

// Rows of the vehicle list that the fleet below produces (the server lists
// a group's vehicles by device number).
enum Row {
    // Groups come in the order they were added. Within a group, vehicles are ordered by device
    // number as a number: 7, 8, 42, 123456. As text, "123456" would sort first and "7" after "42".
    DeliveryHeader = 0,
    Gazelle = 1,
    Volvo = 2,
    Device42 = 3,
    Device123456 = 4,
    // This group has no vehicles, so its heading is followed directly by the next heading.
    EmptyHeader = 5,
    LastHeader = 6,
    Kamaz = 7,
    Zil = 8,
    // Three headings plus six vehicles.
    RowCount = 9
};

// Ways for the server to go during a build.
enum Loss { Killed, Restarted, Stopped };

} // namespace

// QtTest runs initTestCase once and init and cleanup around every test function. The fleet and the
// bus are therefore shared by all tests, while each test gets a new form and program folder.
class ClientTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void vehicleList_data();
    void vehicleList();
    void vehicleRecordHoldsFreshReads();
    void headerClicks();
    void buildTwoVehicles();
    void vehiclesWithoutTripAddNothing();
    void noVehicleCheckedMakesNoCall();
    void rebuildReleasesOldTracks();
    void escapeCancelsBuild();
    void closeDuringBuildWaitsForIt();
    void failedReadAnsweredNoYieldsEmptyValue();
    void failedReadAnsweredYesRaises();
    void batchedReadsAnsweredNo();
    void hrCheckText_data();
    void hrCheckText();
    void namesShownAsData_data();
    void namesShownAsData();
    void periodText_data();
    void periodText();
    void serverLostDuringBuild_data();
    void serverLostDuringBuild();
    void hungCallEnded_data();
    void hungCallEnded();
    void listLockedDuringBuild();
    void outcomeStaysInStatusBar_data();
    void outcomeStaysInStatusBar();
    void pipelinedCallsKeepTheOrder_data();
    void pipelinedCallsKeepTheOrder();

private:
    void addFleet();
    void importTrack(int device, const TelemetryBuilder &track);
    void showWindow();
    void check(std::initializer_list<int> rows);
    void clickRow(int row);
    void clickCheckBox(int row);
    QStringList monitoredBuild();

    // Started once in initTestCase. Every later session-bus connection in the process, the form's
    // included, reaches the server through it.
    kestrava::test::PrivateBus m_bus;
    // Recreated in init and destroyed first in cleanup, before the global track and event lists
    // are cleared.
    std::unique_ptr<TKVPolygonForm> m_form;
    std::unique_ptr<QTemporaryDir> m_programDir;
};

// The bus address goes into the environment before any form exists, so the form's session-bus
// calls go to the private bus and not to the user's.
void ClientTest::initTestCase()
{
    QVERIFY(m_bus.start());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    addFleet();
}

void ClientTest::addFleet()
{
    // A failed QCOMPARE returns only from this lambda, so addFleet still runs the commands that
    // follow and the failure is reported for the whole test case.
    auto cli = [this](const QStringList &args) {
        QString err;
        QCOMPARE(m_bus.runCli(args, nullptr, &err), 0);
    };
    // This group's address and contacts are checked later on a vehicle's record, since each
    // vehicle carries its group's fields.
    cli({"group", "add", "--file-id", "a.grp", "--name", "Доставка", "--address", "Склад 1", "--contacts",
         "+7 900 000-00-01"});
    // A number but no model: the label falls back to the padded device number, and the number is
    // kept only in the record.
    cli({"vehicle", "add", "--device", "42", "--group", "a.grp", "--number", "X1"});
    // Neither a model nor a number, with more than five digits: the label shows all six digits.
    cli({"vehicle", "add", "--device", "123456", "--group", "a.grp"});
    cli({"vehicle", "add", "--device", "7", "--group", "a.grp", "--model", "ГАЗель"});
    // Every optional field is set here, so vehicleRecordHoldsFreshReads can check each one as it
    // is read back from the server.
    cli({"vehicle",       "add",    "--device", "8",        "--group", "a.grp",
         "--model",       "Volvo",  "--number", "А123ВС77", "--route", "Маршрут 5",
         "--drivers",     "Иванов", "--alias",  "Вольво",   "--phone", "+7 900 111-22-33",
         "--checkpoints", "cp8"});
    cli({"group", "add", "--file-id", "empty.grp", "--name", "Пустая"});
    cli({"group", "add", "--file-id", "last.grp", "--name", "Спецтехника"});
    // Kamaz gets a model and a number, which gives the "model - number" label. ЗИЛ gets only a
    // model.
    cli({"vehicle", "add", "--device", "501", "--group", "last.grp", "--model", "КамАЗ", "--number", "К501КК"});
    cli({"vehicle", "add", "--device", "502", "--group", "last.grp", "--model", "ЗИЛ"});

    // Device 7: a drive, a park, speeding, a power cut and sensor 1.
    TelemetryBuilder gazelle;
    TelemetryBuilder::Extra powerCut;
    // The low supply voltage on these 100 records is what produces the single power-cut event.
    powerCut.power = 4.0;
    TelemetryBuilder::Extra sensor1;
    sensor1.inputs = QStringLiteral("10000000");
    // The first argument counts records: 600+400+300+100+100+30+100 gives 1630, which is why the
    // built track holds 5 × 1630 doubles. The speed-0 run is the one park, and the speed-100 run
    // is the speeding.
    gazelle.run(600, 40)
        .run(400, 0)
        .run(300, 100)
        .run(100, 40, powerCut)
        .run(100, 40)
        .run(30, 40, sensor1)
        .run(100, 40);
    importTrack(7, gazelle);

    // Device 8, further east: a drive, a park, a gap in the records and sensor 3.
    TelemetryBuilder volvo;
    TelemetryBuilder::Extra sensor3;
    sensor3.inputs = QStringLiteral("00100000");
    // Records total 300+400+100+100+20+60 = 980, and silence adds none, which matches 5 × 980 in
    // the build. The gap also counts as a second park for this vehicle.
    volvo.jump(0.5).run(300, 50).run(400, 0).run(100, 50).silence(900).run(100, 50).run(20, 50, sensor3).run(60, 50);
    importTrack(8, volvo);

    // Device 501 drives only the next day: no trip on the 30th.
    TelemetryBuilder kamaz(QDateTime(QDate(2010, 8, 31), QTime(9, 0), Qt::UTC));
    kamaz.run(200, 30);
    importTrack(501, kamaz);
}

void ClientTest::importTrack(int device, const TelemetryBuilder &track)
{
    // The CSV goes to a temporary path handed out by the bus. If the file cannot be opened,
    // QVERIFY returns before the import is run.
    const QString path = m_bus.tempPath(QStringLiteral("device%1.csv").arg(device));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(track.csv().toUtf8());
    file.close();
    QString err;
    QCOMPARE(m_bus.runCli({"import", "--device", QString::number(device), path}, nullptr, &err), 0);
}

void ClientTest::init()
{
    // A program folder of its own: nothing read from or written to the build's.
    m_programDir = std::make_unique<QTemporaryDir>();
    // Set before the form is constructed, so the form uses the temporary folder from its very
    // first read.
    TKVPolygonForm::ProgramDirOverride = m_programDir->path();
    m_form = std::make_unique<TKVPolygonForm>();
    // The global form pointer must name the live form for the code that reaches it through the
    // global; m_form still owns it.
    KVPolygonForm = m_form.get();
}

void ClientTest::cleanup()
{
    // The form goes before the globals are emptied. After that, the next test starts with no
    // tracks and no events, whatever this one left behind.
    m_form.reset();
    TrackList.clear();
    ClearEventLists();
}

void ClientTest::showWindow()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Waiting only for exposure is not enough; the tests read the vehicle list, which is filled
    // only once ShowSequenceDone is set.
    QTRY_VERIFY(m_form->ShowSequenceDone);
}

void ClientTest::check(std::initializer_list<int> rows)
{
    // Sets the marks directly, without going through the mouse handling or the heading toggle.
    for (int row : rows)
        m_form->cblCarsList->item(row)->setCheckState(Qt::Checked);
}

void ClientTest::clickRow(int row)
{
    QListWidget *list = m_form->cblCarsList;
    const QRect rect = list->visualItemRect(list->item(row));
    // A click at the row's centre lands on the text. A vehicle row is only selected this way,
    // while a heading row toggles its group.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

void ClientTest::clickCheckBox(int row)
{
    QListWidget *list = m_form->cblCarsList;
    const QRect rect = list->visualItemRect(list->item(row));
    // The point is 8 pixels from the row's left edge, where the check indicator is drawn, so the
    // click toggles the mark and does not select the text.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 8, rect.center().y()));
}

// Label rules as the rows below show them. With no model, the device number is padded to five
// digits (42 gives "00042", while 123456 stays whole). With a model only, the model is shown. With
// both, the label is "model - number".
void ClientTest::vehicleList_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("header");
    QTest::newRow("group heading") << int(DeliveryHeader) << "Доставка" << true;
    QTest::newRow("no model: padded device") << int(Device42) << "00042" << false;
    QTest::newRow("no model: long device") << int(Device123456) << "123456" << false;
    QTest::newRow("model without number") << int(Gazelle) << "ГАЗель" << false;
    QTest::newRow("model and number") << int(Volvo) << "Volvo - А123ВС77" << false;
    QTest::newRow("group without vehicles") << int(EmptyHeader) << "Пустая" << true;
    QTest::newRow("last group") << int(LastHeader) << "Спецтехника" << true;
    QTest::newRow("last group's vehicle") << int(Kamaz) << "КамАЗ - К501КК" << false;
    QTest::newRow("last row") << int(Zil) << "ЗИЛ" << false;
}

void ClientTest::vehicleList()
{
    QFETCH(int, row);
    QFETCH(QString, label);
    QFETCH(bool, header);
    Responder responder;
    showWindow();

    // Loading the list must not raise any box. Describe() puts the stray texts into the failure
    // message.
    QVERIFY2(responder.requests.isEmpty(), responder.describe().constData());
    QListWidget *list = m_form->cblCarsList;
    QCOMPARE(list->count(), int(RowCount));
    QListWidgetItem *item = list->item(row);
    QCOMPARE(item->text(), label);
    QCOMPARE(IsHeaderItem(list, row), header);
    // Headings are never checkable. They start with ToggleFlag 1, meaning the next click checks
    // the group.
    QCOMPARE(bool(item->flags() & Qt::ItemIsUserCheckable), !header);
    if (header) {
        QCOMPARE(item->data(CarsListRole::ToggleFlag).toInt(), 1);
        QVERIFY(item->font().bold());
    } else {
        QCOMPARE(item->checkState(), Qt::Unchecked);
        // Every vehicle row carries its record as TCarsParams under the Params role, and the build
        // and the other tests read it from there.
        QVERIFY(item->data(CarsListRole::Params).canConvert<TCarsParams>());
    }
}

void ClientTest::vehicleRecordHoldsFreshReads()
{
    showWindow();
    const auto volvo = m_form->cblCarsList->item(Volvo)->data(CarsListRole::Params).value<TCarsParams>();
    QCOMPARE(volvo.Device, 8);
    QCOMPARE(volvo.Model, QStringLiteral("Volvo"));
    QCOMPARE(volvo.Number, QStringLiteral("А123ВС77"));
    QCOMPARE(volvo.Route, QStringLiteral("Маршрут 5"));
    QCOMPARE(volvo.Drivers, QStringLiteral("Иванов"));
    QCOMPARE(volvo.Alias, QStringLiteral("Вольво"));
    QCOMPARE(volvo.TelNum, QStringLiteral("+7 900 111-22-33"));
    QCOMPARE(volvo.CheckPointsFile, QStringLiteral("cp8"));
    QCOMPARE(volvo.GroupName, QStringLiteral("Доставка"));
    QCOMPARE(volvo.GroupAddress, QStringLiteral("Склад 1"));
    QCOMPARE(volvo.GroupContacts, QStringLiteral("+7 900 000-00-01"));
    QCOMPARE(volvo.GroupFileName, QStringLiteral("a.grp"));

    const auto device42 = m_form->cblCarsList->item(Device42)->data(CarsListRole::Params).value<TCarsParams>();
    QCOMPARE(device42.Device, 42);
    // The number is read and stored even though the label shows only the padded device number.
    QCOMPARE(device42.Number, QStringLiteral("X1")); // kept, though not in the label
}

void ClientTest::headerClicks()
{
    showWindow();
    QListWidget *list = m_form->cblCarsList;
    // One character per row: H for a heading, x for a checked vehicle, . for an unchecked one. For
    // example, "Hx...HH.." means that only the Gazelle is checked.
    auto states = [list] {
        QString s;
        for (int i = 0; i < list->count(); ++i)
            s += IsHeaderItem(list, i)                       ? QLatin1Char('H')
                : list->item(i)->checkState() == Qt::Checked ? QLatin1Char('x')
                                                             : QLatin1Char('.');
        return s;
    };

    // A click on a vehicle's check box changes that vehicle only, wherever the
    // current row was.
    list->setCurrentRow(DeliveryHeader);
    // The current row is set to a heading first, to show that a click on a check box still changes
    // only its own vehicle.
    clickCheckBox(Gazelle);
    QCOMPARE(states(), QStringLiteral("Hx...HH.."));
    clickCheckBox(Volvo);
    QCOMPARE(states(), QStringLiteral("Hxx..HH.."));
    clickCheckBox(Gazelle);
    clickCheckBox(Volvo);
    QCOMPARE(states(), QStringLiteral("H....HH.."));

    clickRow(DeliveryHeader);
    // With ToggleFlag 1, the heading checks rows 1–4 up to the next heading and sets its flag to
    // 0.
    QCOMPARE(states(), QStringLiteral("HxxxxHH.."));
    QCOMPARE(list->item(DeliveryHeader)->data(CarsListRole::ToggleFlag).toInt(), 0);

    // A vehicle unchecked by hand does not change where the heading's flag points.
    list->item(Device123456)->setCheckState(Qt::Unchecked);
    // The flag is 0, so this click unchecks the whole group, even though one vehicle was already
    // unchecked by hand. The flag, not the vehicles' marks, picks the direction.
    clickRow(DeliveryHeader);
    QCOMPARE(states(), QStringLiteral("H....HH.."));
    clickRow(DeliveryHeader);
    QCOMPARE(states(), QStringLiteral("HxxxxHH.."));

    // The last group runs to the end of the list; an empty group changes nothing.
    clickRow(LastHeader);
    // The last group has no heading after it, so its vehicles run to the list's end, rows 7 and 8.
    QCOMPARE(states(), QStringLiteral("HxxxxHHxx"));
    clickRow(EmptyHeader);
    QCOMPARE(states(), QStringLiteral("HxxxxHHxx"));

    // A click on a vehicle's text selects it and changes no check mark.
    clickRow(Gazelle);
    QCOMPARE(states(), QStringLiteral("HxxxxHHxx"));
}

// Two vehicles with trips on the period: there should be no boxes, one track per vehicle in list
// order, and each event list filled from both vehicles.
void ClientTest::buildTwoVehicles()
{
    Responder responder;
    showWindow();
    check({Gazelle, Volvo});
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);

    QVERIFY2(responder.requests.isEmpty(), responder.describe().constData());
    QVERIFY(m_form->Button1->isEnabled());
    QCOMPARE(TrackList.size(), 2);
    QCOMPARE(TrackList.at(0)->ItemIndex, int(Gazelle));
    QCOMPARE(TrackList.at(1)->ItemIndex, int(Volvo));
    // Five doubles per record: 1630 records give 8150 values, and 980 records give 4900.
    QCOMPARE(TrackList.at(0)->Count, 5 * 1630);
    QCOMPARE(TrackList.at(1)->Count, 5 * 980);
    // Longitude and latitude are the 2nd and 3rd of each five.
    QCOMPARE(TrackList.at(0)->Coords[1], 37.6);
    QCOMPARE(TrackList.at(0)->Coords[2], 55.75);
    QVERIFY(TrackList.at(1)->Coords[1] > 38.0);

    const QList<TPointDouble> &parks = EventLists[0];
    // The second vehicle also stood through its gap in the records.
    QCOMPARE(parks.size(), 3);
    QVERIFY2(parks.at(0).x < 38.0 && parks.at(1).x > 38.0 && parks.at(2).x > parks.at(1).x,
             "the first vehicle's points come first, each vehicle's in time order");
    QCOMPARE(parks.at(0).y, 55.75);
    // Each event keeps whose it is and when it was.
    QCOMPARE(parks.at(0).ItemIndex, int(Gazelle));
    QCOMPARE(parks.at(1).ItemIndex, int(Volvo));
    for (const TPointDouble &stop : parks) {
        QVERIFY(stop.StartTime > 1e9);
        QVERIFY(stop.EndTime > stop.StartTime);
        // Parks carry no speed, so MaxSpeed stays NaN. The speeding event below carries a positive
        // one.
        QVERIFY(std::isnan(stop.MaxSpeed));
    }
    QVERIFY(EventLists[3].at(0).MaxSpeed > 0);
    QCOMPARE(EventLists[1].size(), 1); // the gap of the second vehicle
    QVERIFY(EventLists[1].at(0).x > 38.0);
    QCOMPARE(EventLists[2].size(), 1); // power cut
    QCOMPARE(EventLists[3].size(), 1); // speeding
    QCOMPARE(EventLists[4].size(), 1); // sensor 1
    QCOMPARE(EventLists[5].size(), 0);
    QCOMPARE(EventLists[6].size(), 1); // sensor 3
    // Lists 12 to 15 must stay empty for this fleet.
    for (int row = 12; row < 16; ++row)
        QCOMPARE(EventLists[row].size(), 0);
}

void ClientTest::vehiclesWithoutTripAddNothing()
{
    Responder responder;
    showWindow();
    // Device 42 has no records at all, and Kamaz has records only on another day. Neither yields a
    // track or an event, and neither raises a box.
    check({Device42, Kamaz});
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QVERIFY2(responder.requests.isEmpty(), responder.describe().constData());
    QCOMPARE(TrackList.size(), 0);
    for (const auto &list : EventLists)
        QCOMPARE(list.size(), 0);
}

void ClientTest::noVehicleCheckedMakesNoCall()
{
    showWindow();
    // A stale track and event are planted first, so the check shows that even a build with nothing
    // checked clears the lists.
    TrackList.append(std::make_shared<TTrackArray>());
    EventLists[3].append({1.0, 2.0});
    m_form->Button1Click();
    QCOMPARE(TrackList.size(), 0);
    QCOMPARE(EventLists[3].size(), 0);
    QCOMPARE(m_form->StatusPanel0->text(), QStringLiteral("Не отмечено ни одной машины"));
}

void ClientTest::rebuildReleasesOldTracks()
{
    showWindow();
    check({Gazelle});
    m_form->Button1Click();
    QCOMPARE(TrackList.size(), 1);
    // Weak, so that once every shared copy is released the test can see the old array freed.
    std::weak_ptr<const TTrackArray> first = TrackList.at(0);
    // A shared copy that keeps the first array alive across the rebuild, so its values stay
    // readable.
    TTrackList drawing = TrackList; // as a render run holds it
    const double firstLon = drawing.at(0)->Coords[1];

    m_form->Button1Click();
    QCOMPARE(TrackList.size(), 1);
    QVERIFY(TrackList.at(0) != drawing.at(0));
    QCOMPARE(drawing.at(0)->Coords[1], firstLon); // still readable, unchanged
    // This is the Gazelle's single park. A count of 2 would mean the first build's park was kept.
    QCOMPARE(EventLists[0].size(), 1); // replaced, not appended

    // The redraw started by the build holds its own copy, so the old array can expire only after
    // that render has ended and the test's copy is cleared.
    QTRY_VERIFY(ActiveRender == nullptr); // the build's own redraw holds a copy until it ends
    drawing.clear();
    QVERIFY(first.expired());
}

void ClientTest::escapeCancelsBuild()
{
    showWindow();
    check({Gazelle, Volvo});
    QStringList progress;
    // Called on each progress step. The button must stay disabled while the build runs, and Esc is
    // sent after the first vehicle.
    m_form->TrackBuild.OnProgress = [this, &progress](int done, int total) {
        progress << QStringLiteral("%1 / %2").arg(done).arg(total);
        QCOMPARE(m_form->Button1->isEnabled(), false);
        if (done == 1)
            QTest::keyClick(m_form.get(), Qt::Key_Escape);
    };
    m_form->Button1Click();
    // The final "1 / 2" is the report given after the cancel; the second vehicle is never built.
    QCOMPARE(progress, QStringList({"0 / 2", "1 / 2", "1 / 2"}));
    QCOMPARE(TrackList.size(), 1);
    QVERIFY(m_form->Button1->isEnabled());
    QCOMPARE(m_form->StatusPanel0->text(),
             QStringLiteral("Построение отменено: построено 1 из 2, без поездок за период: 0") + NoMapHint);
}

void ClientTest::closeDuringBuildWaitsForIt()
{
    showWindow();
    check({Gazelle, Volvo});
    bool refused = false;
    // At the first finished vehicle, a close request is refused and the window stays visible while
    // the build goes on.
    m_form->TrackBuild.OnProgress = [this, &refused](int done, int) {
        if (done == 1) {
            refused = !m_form->close();
            QVERIFY(m_form->isVisible());
        }
    };
    m_form->Button1Click();
    QVERIFY(refused);
    // The refused close is carried out once the build ends, which also frees the tracks.
    QTRY_VERIFY(!m_form->isVisible());
    QCOMPARE(TrackList.size(), 0); // freed by the close that followed the build
}

void ClientTest::failedReadAnsweredNoYieldsEmptyValue()
{
    showWindow();
    Responder responder;
    responder.questionAnswer = Dialogs::No;
    // Index 99 is out of range, so both reads fail and each one asks one question.
    ServerProxy->setGroupIndex(99);
    // When a failed read is answered No, it yields the type's empty value: an empty string and 0.
    QCOMPARE(ServerProxy->GroupName(), QString());
    QCOMPARE(ServerProxy->GroupCarsNum(), 0);
    QCOMPARE(responder.count(Dialogs::Kind::Question), 2);
    const Dialogs::Request question = responder.requests.at(0);
    QCOMPARE(question.caption, QStringLiteral("HRCHECK: "));
    // The question text starts with the expression, names the source file after it, and ends with
    // the three-way prompt.
    QVERIFY2(question.text.startsWith(QStringLiteral("'GetDefaultInterface()->get_GroupName((BSTR*)&Value)': ")),
             qPrintable(question.text));
    QVERIFY(question.text.contains(QStringLiteral("kestrava_automation.cpp/")));
    QVERIFY(
        question.text.endsWith(QStringLiteral("\nPress [Y]es to terminate, [N]o to continue and [C]ancel to Debug")));
}

void ClientTest::failedReadAnsweredYesRaises()
{
    showWindow();
    Responder responder;
    responder.questionAnswer = Dialogs::Yes;
    // Index 0 is refused with BadIndex just as 99 is.
    ServerProxy->setGroupIndex(0);
    try {
        ServerProxy->GroupName();
        QFAIL("a failed read answered Yes raises");
    } catch (const EOleException &error) {
        QCOMPARE(error.ErrorCode(), HResult::BadIndex);
        // The code is negative, as failure HRESULTs are with their top bit set.
        QVERIFY(error.ErrorCode() < 0);
        QVERIFY(QString::fromUtf8(error.what()).startsWith(QStringLiteral("'GetDefaultInterface()")));
    }
}

void ClientTest::batchedReadsAnsweredNo()
{
    showWindow();
    // A build first, so the Gazelle's park exists and can be compared with the values read below.
    check({Gazelle});
    m_form->Button1Click();
    Responder responder;
    responder.questionAnswer = Dialogs::No;
    ServerProxy->setTripEntriesListTypeName(QStringLiteral("parks"));
    ServerProxy->setTripEntriesListKindName(QString());

    // Sent without waiting: a read of a missing entry between two good ones.
    ServerProxy->setEntryIndex(1);
    // Each send returns at once with a handle, and collect waits for that one reply. Three reads
    // are in flight before the first is collected.
    const auto first = ServerProxy->sendEntryStartLatitude();
    ServerProxy->setEntryIndex(99);
    const auto missing = ServerProxy->sendEntryStartLongitude();
    ServerProxy->setEntryIndex(1);
    const auto again = ServerProxy->sendEntryStartLongitude();

    const auto firstResult = ServerProxy->collect(first);
    const auto missingResult = ServerProxy->collect(missing);
    const auto againResult = ServerProxy->collect(again);
    QVERIFY(firstResult.ok);
    QCOMPARE(firstResult.value.toDouble(), EventLists[0].at(0).y);
    // The failed read in the middle neither takes a value from a neighbour nor spoils the reads
    // after it.
    QVERIFY(!missingResult.ok); // no value stands in for it
    QVERIFY(againResult.ok);
    QCOMPARE(againResult.value.toDouble(), EventLists[0].at(0).x);
    // Only the missing entry asks a question, once.
    QCOMPARE(responder.count(Dialogs::Kind::Question), 1);
    QVERIFY(responder.requests.at(0).text.contains(QStringLiteral("get_EntryStartLongitude")));
}

void ClientTest::hrCheckText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    // With a server message, the text reads 'expression': message @ file/line.
    QTest::newRow("with a message")
        << "Group index 99 out of range" << int(HResult::BadIndex)
        << "'GetDefaultInterface()->get_GroupName((BSTR*)&Value)': Group index 99 out of range @ proxy.cpp/120";
    // Without a message, the code is given in hex and as a signed number. For example, 0x80004005
    // is 2147500037, and minus 2^32 that is -2147467259.
    QTest::newRow("without a message")
        << "" << int(HResult::Fail)
        << "(GetDefaultInterface()->get_GroupName((BSTR*)&Value)) Error: 80004005 (-2147467259) @ proxy.cpp/120";
    // The server's text is not passed through another substitution, so %4, %1 and the tags come
    // out unchanged.
    QTest::newRow("placeholders and markup in the server's text stay text")
        << "Group %4 %1 <b>x</b>" << int(HResult::BadIndex)
        << "'GetDefaultInterface()->get_GroupName((BSTR*)&Value)': Group %4 %1 <b>x</b> @ proxy.cpp/120";
}

void ClientTest::namesShownAsData_data()
{
    // A name from the server, as a box and the vehicle list show it: what
    // would reverse or hide text is shown as an escape; the rest is kept.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // Controls that reverse or hide text become <U+XXXX> with four upper-case hex digits. The rest
    // of the name is kept.
    QTest::newRow("right-to-left override") << QStringLiteral("\u202eС369ЕН40") << QStringLiteral("<U+202E>С369ЕН40");
    QTest::newRow("isolate and zero-width joiner")
        << QStringLiteral("A\u2066B\u200dC") << QStringLiteral("A<U+2066>B<U+200D>C");
    // C0 controls such as bell and escape are escaped too, but the printable "[2J" after them is
    // left as it is.
    QTest::newRow("terminal bell and escape") << QStringLiteral("\a\x1b[2J") << QStringLiteral("<U+0007><U+001B>[2J");
    QTest::newRow("placeholder and markup") << QStringLiteral("%1 <b>Газель</b>") << QStringLiteral("%1 <b>Газель</b>");
    // Tab and line feed are the exceptions that stay as they are.
    QTest::newRow("line end and tab stay") << QStringLiteral("a\tb\nc") << QStringLiteral("a\tb\nc");
}

void ClientTest::namesShownAsData()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(VisibleText(name), shown);
    // Through the box seam, in the timeout message's form: substituted in
    // one pass, so a %1 in the name does not take the timeout's place.
    Responder responder;
    Dialogs::showMessage(QStringLiteral("Ошибка"),
                         QStringLiteral("%1: сервер не закончил расчёт за %2 с").arg(name, QStringLiteral("120")));
    QCOMPARE(responder.requests.size(), 1);
    // The box shows the escaped name, which means showMessage escapes the whole text before it
    // reaches the responder.
    QCOMPARE(responder.requests.first().text, shown + QStringLiteral(": сервер не закончил расчёт за 120 с"));
}

void ClientTest::hrCheckText()
{
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, expected);
    QCOMPARE(HrCheckText(QStringLiteral("GetDefaultInterface()->get_GroupName((BSTR*)&Value)"), code, message,
                         "proxy.cpp", 120),
             expected);
}

void ClientTest::periodText_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");
    // The format is day.month.year and 24-hour time, zero-padded to two digits, for example 2
    // January at 3:04:05 gives "02.01.2011 03:04:05".
    QTest::newRow("start of day") << QDate(2010, 8, 30) << QTime(0, 0) << "30.08.2010 00:00:00";
    QTest::newRow("single digits") << QDate(2011, 1, 2) << QTime(3, 4, 5) << "02.01.2011 03:04:05";
    QTest::newRow("end of day") << QDate(2010, 12, 31) << QTime(23, 59, 59) << "31.12.2010 23:59:59";
}

void ClientTest::periodText()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    QString withSeparator = expected;
    // Only the time separator depends on the system, so the expected text is adjusted to it. The
    // date separator stays a dot.
    withSeparator.replace(QLatin1Char(':'), SystemTimeSeparator());
    QCOMPARE(PeriodText(date, time), withSeparator);
}

void ClientTest::serverLostDuringBuild_data()
{
    QTest::addColumn<int>("loss");
    QTest::addColumn<int>("answer");
    // Killed is tried with both answers, to show that the build ends with the same error box
    // either way.
    QTest::newRow("killed, answered Yes") << int(Killed) << int(Dialogs::Yes);
    QTest::newRow("killed, answered No") << int(Killed) << int(Dialogs::No);
    QTest::newRow("terminated and restarted") << int(Restarted) << int(Dialogs::Yes);
    QTest::newRow("stopped") << int(Stopped) << int(Dialogs::No);
}

void ClientTest::serverLostDuringBuild()
{
    QFETCH(int, loss);
    QFETCH(int, answer);
    showWindow();
    Responder responder;
    responder.questionAnswer = answer;
    check({Gazelle, Volvo});
    // A separate connection for the test's own queries, so finding and reviving the server does
    // not use the form's connection.
    QDBusConnection probe = m_bus.connect(QStringLiteral("probe"));
    uint pid = 0;
    m_form->TrackBuild.OnProgress = [&](int done, int) {
        // Progress reports "1" twice if the build is cancelled. The pid check lets the loss happen
        // only once.
        if (done != 1 || pid != 0)
            return;
        // The server goes while computing the second vehicle.
        pid = m_bus.serverPid(probe);
        QVERIFY(pid != 0);
        switch (loss) {
        case Killed:
            ::kill(pid_t(pid), SIGKILL);
            // The server is gone once no process owns its name any more.
            QTRY_COMPARE(m_bus.serverPid(probe), 0u);
            break;
        case Restarted: {
            ::kill(pid_t(pid), SIGTERM);
            QTRY_COMPARE(m_bus.serverPid(probe), 0u);
            // Another client has a new instance started under the same name.
            kestrava::test::Client(probe).get(QStringLiteral("GroupsNum"));
            QVERIFY(m_bus.serverPid(probe) != 0);
            QVERIFY(m_bus.serverPid(probe) != pid);
            break;
        }
        case Stopped:
            ::kill(pid_t(pid), SIGSTOP);
            // The stopped server never answers, so a short timeout makes the build give up
            // quickly.
            ServerProxy->CallTimeoutMs = 300; // given up on sooner than by default
            break;
        }
    };
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    if (loss == Stopped) {
        ::kill(pid_t(pid), SIGCONT);
        // The default is restored and the server resumed, so the rebuild below and later tests run
        // at normal timing.
        ServerProxy->CallTimeoutMs = TKestravaAutomation::DefaultCallTimeoutMs;
    }

    // One question for the first failed read, then one box that ends the build.
    QCOMPARE(responder.count(Dialogs::Kind::Question), 1);
    QCOMPARE(responder.count(Dialogs::Kind::Error), 1);
    QCOMPARE(responder.requests.size(), 2);
    // A server that is gone is stopped; one that is there but does not answer
    // is not responding.
    const bool hung = loss == Stopped;
    // The process is missing after a kill or a terminate, which counts as stopped. After SIGSTOP
    // the call only times out, which counts as not responding.
    QCOMPARE(responder.requests.at(1).text, hung ? ServerNotRespondingMessage() : ServerStoppedMessage());
    QCOMPARE(m_form->StatusPanel0->text(),
             (hung ? QStringLiteral("Сервер слежения не отвечает, построение прервано: ")
                   : QStringLiteral("Сервер слежения остановлен: ")) +
                 QStringLiteral("построено 1 из 2, без поездок за период: 0") + NoMapHint);
    // What was read before stays.
    QCOMPARE(TrackList.size(), 1);
    QCOMPARE(TrackList.at(0)->ItemIndex, int(Gazelle));
    QCOMPARE(EventLists[0].size(), 1);
    for (const auto &list : EventLists) {
        // A failed read must never be filled in as a 0 coordinate.
        for (const TPointDouble &point : list)
            QVERIFY2(point.x != 0.0 && point.y != 0.0, "no made-up position");
    }
    // The window is usable, and the next build talks to whichever server runs.
    QVERIFY(m_form->Button1->isEnabled());
    QVERIFY(m_form->cblCarsList->item(Volvo)->flags() & Qt::ItemIsUserCheckable);
    // The popup opening shows that the window still handles input after the failed build.
    QTest::mouseClick(m_form->SpeedButton1, Qt::LeftButton);
    QTRY_VERIFY(m_form->PopupMenu1->isVisible());
    m_form->PopupMenu1->close();
    m_form->TrackBuild.OnProgress = nullptr;
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    // Still two requests: the rebuild reaches the live server without any new box and builds both
    // vehicles.
    QVERIFY2(responder.requests.size() == 2, responder.describe().constData());
    QCOMPARE(TrackList.size(), 2);
}

void ClientTest::hungCallEnded_data()
{
    QTest::addColumn<bool>("byClose");
    QTest::newRow("Esc") << false;
    QTest::newRow("close") << true;
}

void ClientTest::hungCallEnded()
{
    QFETCH(bool, byClose);
    showWindow();
    Responder responder;
    check({Gazelle, Volvo});
    QDBusConnection probe = m_bus.connect(QStringLiteral("probe"));
    uint pid = 0;
    m_form->TrackBuild.OnProgress = [&](int done, int) {
        if (done != 1 || pid != 0)
            return;
        pid = m_bus.serverPid(probe);
        // The server is stopped without a shortened timeout, so only the user's Esc or close can
        // end the wait.
        QVERIFY(pid != 0);
        ::kill(pid_t(pid), SIGSTOP);
        // The user gives up while the next call waits for the stopped server.
        QTimer::singleShot(100, m_form.get(), [this, byClose] {
            if (byClose)
                QVERIFY(!m_form->close());
            else
                QTest::keyClick(m_form.get(), Qt::Key_Escape);
        });
    };
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    ::kill(pid_t(pid), SIGCONT);

    // Ended at once: the call's bounded wait never ran out, so nothing was asked.
    QVERIFY2(responder.requests.isEmpty(), responder.describe().constData());
    // Both ways of giving up are recorded as a cancel, not as a server failure.
    QCOMPARE(m_form->TrackBuild.outcome().end, TBuildOutcome::End::Cancelled);
    if (byClose) {
        QTRY_VERIFY(!m_form->isVisible());
    } else {
        QCOMPARE(TrackList.size(), 1);
        QVERIFY(m_form->Button1->isEnabled());
        QCOMPARE(m_form->StatusPanel0->text(),
                 QStringLiteral("Построение отменено: построено 1 из 2, без поездок за период: 0") + NoMapHint);
    }
}

void ClientTest::listLockedDuringBuild()
{
    showWindow();
    check({Gazelle, Volvo});
    QListWidget *list = m_form->cblCarsList;
    QStringList progress;
    m_form->TrackBuild.OnProgress = [&](int done, int total) {
        progress << QStringLiteral("%1 / %2").arg(done).arg(total);
        // Only at the first "1 / 2" report: the clicks are tried while the build is still running.
        if (done != 1 || progress.size() != 2)
            return;
        clickRow(LastHeader);
        clickCheckBox(Device42);
        clickCheckBox(Gazelle);
        // While the build runs, heading clicks and check-box clicks change nothing, in either
        // direction.
        QCOMPARE(list->item(Kamaz)->checkState(), Qt::Unchecked);
        QCOMPARE(list->item(Device42)->checkState(), Qt::Unchecked);
        QCOMPARE(list->item(Gazelle)->checkState(), Qt::Checked);
    };
    m_form->Button1Click();
    QCOMPARE(progress, QStringList({"0 / 2", "1 / 2", "2 / 2"}));
    QCOMPARE(TrackList.size(), 2);

    // Unlocked again.
    clickRow(LastHeader);
    QCOMPARE(list->item(Kamaz)->checkState(), Qt::Checked);
    clickCheckBox(Device42);
    QCOMPARE(list->item(Device42)->checkState(), Qt::Checked);
}

void ClientTest::outcomeStaysInStatusBar_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("endBeforeStart");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("mapOpen");
    const QString built = QStringLiteral("Готово: построено 1 из 2, без поездок за период: 1");
    // The Gazelle is built and Kamaz has no trip on the 30th. This gives "1 of 2, without trips:
    // 1", with no hint because a map is open.
    QTest::newRow("finished, one without a trip") << QList<int>{Gazelle, Kamaz} << false << built << true;
    // Tracks built over no map cannot be seen: the text says so.
    QTest::newRow("finished with no map open") << QList<int>{Gazelle, Kamaz} << false << built + NoMapHint << false;
    // An end before the start gives no trips for either vehicle, with no box. With nothing built,
    // no hint is appended even though no map is open.
    QTest::newRow("end of the period before its start")
        << QList<int>{Gazelle, Volvo} << true << "Готово: построено 0 из 2, без поездок за период: 2" << false;
    QTest::newRow("nothing checked") << QList<int>{} << false << "Не отмечено ни одной машины" << false;
}

void ClientTest::outcomeStaysInStatusBar()
{
    QFETCH(QList<int>, rows);
    QFETCH(bool, endBeforeStart);
    QFETCH(QString, text);
    QFETCH(bool, mapOpen);
    Responder responder;
    showWindow();
    // The mode a map leaves behind; no engine is loaded here, so nothing is drawn.
    MapViewport.Mode = mapOpen ? MapMode::Tile : MapMode::None;
    // The guard puts the mode back even when a QCOMPARE returns early, so later tests start with
    // no map.
    const auto noMode = qScopeGuard([] { MapViewport.Mode = MapMode::None; });
    for (int row : rows)
        m_form->cblCarsList->item(row)->setCheckState(Qt::Checked);
    if (endBeforeStart)
        m_form->DateEnd->setDate(m_form->DateBegin->date().addDays(-1));
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    QVERIFY2(responder.requests.isEmpty(), responder.describe().constData());
    QCOMPARE(m_form->StatusPanel0->text(), text);
    QTest::qWait(50); // the window goes on: the text stays until the next build
    QCOMPARE(m_form->StatusPanel0->text(), text);
}

void ClientTest::pipelinedCallsKeepTheOrder_data()
{
    QTest::addColumn<int>("inFlight");
    QTest::newRow("a few in flight") << 4;
    QTest::newRow("the default") << int(TKestravaAutomation::DefaultMaxCallsInFlight);
}

void ClientTest::pipelinedCallsKeepTheOrder()
{
    QFETCH(int, inFlight);
    showWindow();
    check({Gazelle, Volvo});
    // The baseline is taken with one call at a time. The pipelined run must produce the same
    // sequence of calls as this one.
    ServerProxy->MaxCallsInFlight = 1; // each reply awaited before the next call
    const QStringList plain = monitoredBuild();
    ServerProxy->MaxCallsInFlight = inFlight;
    // Counters start from zero, so the stats describe only the pipelined build.
    ServerProxy->resetStats();
    const QStringList pipelined = monitoredBuild();

    QVERIFY(plain.size() > 100);
    // The first vehicle's stops, as the conversation spells them.
    const QString automation = QStringLiteral(" \"org.polytrace.Kestrava.Automation\" ");
    // List type and kind are set, then the count is read, then entry 1 is selected and its four
    // fields read. Only one entry comes before "blinds", so the Gazelle has a single park.
    const QStringList parks = {
        QStringLiteral("Set") + automation + QStringLiteral("\"TripEntriesListTypeName\" \"parks\""),
        QStringLiteral("Set") + automation + QStringLiteral("\"TripEntriesListKindName\" \"\""),
        QStringLiteral("Get") + automation + QStringLiteral("\"TripEntriesNum\""),
        QStringLiteral("Set") + automation + QStringLiteral("\"EntryIndex\" 1"),
        QStringLiteral("Get") + automation + QStringLiteral("\"EntryStartLatitude\""),
        QStringLiteral("Get") + automation + QStringLiteral("\"EntryStartLongitude\""),
        QStringLiteral("Get") + automation + QStringLiteral("\"EntryStartTime\""),
        QStringLiteral("Get") + automation + QStringLiteral("\"EntryEndTime\""),
        QStringLiteral("Set") + automation + QStringLiteral("\"TripEntriesListTypeName\" \"blinds\""),
    };
    const qsizetype first = plain.indexOf(parks.constFirst());
    QVERIFY2(first >= 0 && plain.mid(first, parks.size()) == parks,
             qPrintable(plain.mid(first, parks.size()).join(QLatin1Char('\n'))));
    QCOMPARE(plain.count(QStringLiteral("Get") + automation + QStringLiteral("\"EntryStartLatitude\"")),
             8); // every event of both vehicles
    QCOMPARE(pipelined, plain);
    QVERIFY(ServerProxy->stats().calls >= qint64(plain.size()));
    // Fewer waits than half the calls shows that most replies were collected in batches, not
    // awaited one by one.
    QVERIFY(ServerProxy->stats().waits < ServerProxy->stats().calls / 2);
}

QStringList ClientTest::monitoredBuild()
{
    // A monitor on the test's bus sees every call this client makes to the server.
    QDBusConnection self = QDBusConnection::sessionBus();
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::SeparateChannels);
    // The match rule keeps only method calls sent by this connection to the server's object path.
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--address"), m_bus.address(),
                   QStringLiteral("type='method_call',sender='%1',path='%2'")
                       .arg(self.baseService(), QLatin1String(kestrava::kObjectPath))});
    // If the monitor gives no output within 10 s, a single "no monitor" entry is returned, which
    // makes the callers' checks fail.
    if (!monitor.waitForStarted() || !QTest::qWaitFor([&] { return monitor.bytesAvailable() > 0; }, 10000))
        return {QStringLiteral("no monitor")};

    m_form->Button1Click();
    // A last call from the same connection: once the monitor shows it, it has shown all.
    self.call(QDBusMessage::createMethodCall(ServerProxy->serverUniqueName(), QLatin1String(kestrava::kObjectPath),
                                             QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    QByteArray output;
    const bool complete = QTest::qWaitFor(
        [&] {
            output += monitor.readAllStandardOutput();
            return output.contains("member=Ping");
        },
        10000);
    monitor.kill();
    monitor.waitForFinished();

    // One line per call: member and arguments, without serials or times.
    QStringList calls;
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1String("method call"))) {
            // Everything before "member=" is dropped, serial and times included; the 7 skips that
            // word and its '='.
            calls << line.mid(line.indexOf(QLatin1String("member=")) + 7);
        } else if (line.startsWith(QLatin1Char(' ')) && !calls.isEmpty()) {
            QString argument = line.simplified();
            // The type word is removed twice because a variant line carries two. For example,
            // "variant int32 1" becomes "int32 1" and then "1". Strings keep their quotes.
            argument.remove(QRegularExpression(QStringLiteral("^(string|variant|int32|double) ")));
            argument.remove(QRegularExpression(QStringLiteral("^(string|int32|double) ")));
            calls.last() += QLatin1Char(' ') + argument;
        }
    }
    // Without the Ping, "incomplete" is appended, so a comparison of two runs cannot pass by
    // chance.
    if (!complete)
        calls << QStringLiteral("incomplete");
    else if (calls.last().startsWith(QLatin1String("Ping")))
        calls.removeLast();
    // How often ComputingBusy is polled depends on the server's pace alone.
    const QString poll = QStringLiteral("Get \"org.polytrace.Kestrava.Automation\" \"ComputingBusy\"");
    // Walking from the end keeps the indices below i valid after each removal, and every run of
    // polls collapses to one. For example, A P P P B becomes A P B.
    for (qsizetype i = calls.size() - 1; i > 0; --i) {
        if (calls.at(i) == poll && calls.at(i - 1) == poll)
            calls.removeAt(i);
    }
    return calls;
}

QTEST_MAIN(ClientTest)
#include "tst_client.moc"
