// The "Онлайн" toggle with the demo fleet fed live into a real tracking
// server: the tracks of the checked vehicles grow without a new build, their
// last positions carry their names, and off the window stops following.
#include "app/kvpolygonform.h"
#include "app/online_mode.h"
#include "app/paint_box.h"
#include "tests/support/live_server.h"
#include "tests/support/private_bus.h"
#include "tracks/track_data.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <memory>

class OnlineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void tracksGrowWhileOnline();

private:
    int pointsOf(int row) const;

    kestrava::test::PrivateBus m_bus;
    std::unique_ptr<kestrava::test::LiveServer> m_server;
    QProcess m_feeder;
    QTemporaryDir m_programDir;
    std::unique_ptr<TKVPolygonForm> m_form;
};

void OnlineTest::initTestCase()
{
    qputenv("TZ", "UTC");
    QVERIFY(m_bus.start());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    // The server seeds the demo fleet (beside it in the build) and listens on loopback ports.
    m_server = std::make_unique<kestrava::test::LiveServer>(m_bus);
    QVERIFY(m_server->start());
    m_feeder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_feeder.start(QStringLiteral(POLYTRACE_DEMOFEED),
                   {QStringLiteral("--osmand"), QStringLiteral("127.0.0.1:%1").arg(m_server->osmandPort()),
                    QStringLiteral("--nmea-tcp"), QStringLiteral("127.0.0.1:%1").arg(m_server->nmeaPort()),
                    QStringLiteral("--speed"), QStringLiteral("60"), QStringLiteral("--history-minutes"),
                    QStringLiteral("40")});
    QVERIFY(m_feeder.waitForStarted(5000));

    // A program folder of its own with the vector engine and the demo map open,
    // so that positions have places on the screen.
    const QString bin = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    for (const char *name : {"libKartovex.so", "MapFile.mp"})
        QVERIFY(QFile::copy(bin + QLatin1String(name), m_programDir.filePath(QLatin1String(name))));
    QFile settings(m_programDir.filePath(QStringLiteral("KVPolytrace.xml")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zarnek>\n <TypeMap>0</TypeMap>\n"
                                  " <OpenDialogMaps>%1</OpenDialogMaps>\n <VectorMaps>\n  <Type3D>0</Type3D>\n"
                                  "  <PixelNaMetr>0.012</PixelNaMetr>\n  <DeltaxMouse>100</DeltaxMouse>\n"
                                  "  <DeltayMouse>80</DeltayMouse>\n  <IzmenjaemiiMp>1</IzmenjaemiiMp>\n"
                                  " </VectorMaps>\n</Zarnek>\n")
                       .arg(m_programDir.filePath(QStringLiteral("MapFile.mp")))
                       .toUtf8());
    settings.close();
    TKVPolygonForm::ProgramDirOverride = m_programDir.path();
    m_form = std::make_unique<TKVPolygonForm>();
    KVPolygonForm = m_form.get();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(m_form->ShowSequenceDone, 30000);
}

void OnlineTest::cleanupTestCase()
{
    m_form.reset();
    m_feeder.kill();
    m_feeder.waitForFinished(5000);
    m_server.reset();
}

int OnlineTest::pointsOf(int row) const
{
    for (const auto &track : TrackList)
        if (track && track->ItemIndex == row)
            return track->Count / 5;
    return 0;
}

void OnlineTest::tracksGrowWhileOnline()
{
    auto *online = m_form->findChild<QToolButton *>(QStringLiteral("OnlineButton"));
    QVERIFY(online);
    QCOMPARE(online->text(), QStringLiteral("Онлайн"));
    QVERIFY(!online->isChecked()); // off by default

    // Two vehicles: the feeder sends the first of the list over OsmAnd, the second over NMEA.
    QListWidget *cars = m_form->cblCarsList;
    QList<int> rows;
    for (int i = 0; i < cars->count() && rows.size() < 2; ++i) {
        if (cars->item(i)->flags() & Qt::ItemIsUserCheckable) {
            cars->item(i)->setCheckState(Qt::Checked);
            rows << i;
        }
    }
    QCOMPARE(rows.size(), 2);
    const QDateTime now = QDateTime::currentDateTime();
    m_form->DateBegin->setDate(now.date().addDays(-1));
    m_form->TimeBegin->setTime(QTime(0, 0));
    m_form->DateEnd->setDate(now.date());
    m_form->TimeEnd->setTime(now.time());
    m_form->Button1Click();
    const int before0 = pointsOf(rows[0]), before1 = pointsOf(rows[1]);
    const QTime endBefore = m_form->TimeEnd->time();

    online->setChecked(true);
    // The feeder replays forty minutes at sixty times real time: new points in seconds.
    QTRY_VERIFY_WITH_TIMEOUT(pointsOf(rows[0]) > before0 + 5 && pointsOf(rows[1]) > before1 + 5, 40000);
    QVERIFY(m_form->TimeEnd->time() > endBefore || m_form->DateEnd->date() > now.date()); // the end follows now
    // Each checked vehicle's last position carries its name.
    QTRY_COMPARE_WITH_TIMEOUT(m_form->PaintBox1->findChildren<QLabel *>(QStringLiteral("OnlineName")).size(), 2, 5000);
    QStringList names;
    for (QLabel *l : m_form->PaintBox1->findChildren<QLabel *>(QStringLiteral("OnlineName")))
        names << l->text();
    for (const int row : rows)
        QVERIFY2(names.join(QLatin1Char('|')).contains(cars->item(row)->text()), qPrintable(names.join('|')));
    qInfo("points: %d -> %d (OsmAnd), %d -> %d (NMEA)", before0, pointsOf(rows[0]), before1, pointsOf(rows[1]));
    QTest::qWait(1500); // a render of the grown tracks, for the picture
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/../online"));
    m_form->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/../online/online.png"));

    // Off: no more following, no names, the tracks stay as they are.
    online->setChecked(false);
    QVERIFY(m_form->PaintBox1->findChildren<QLabel *>(QStringLiteral("OnlineName")).isEmpty());
    const int held = pointsOf(rows[0]);
    const QTime endAtOff = m_form->TimeEnd->time();
    QTest::qWait(2500);
    QCOMPARE(pointsOf(rows[0]), held);
    QCOMPARE(m_form->TimeEnd->time(), endAtOff);
}

QTEST_MAIN(OnlineTest)
#include "tst_online.moc"
