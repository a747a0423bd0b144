// Start-up on a session bus where no tracking server can be had.

#include "app/kvpolygonform.h"
#include "dialogs/dialogs.h"

#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QToolButton>

// Starts a private dbus-daemon on which nothing is registered and points the session bus variable
// at it. It then shows the main form and checks that start-up raises exactly one error dialog,
// ending with the class ID, and that the window still responds afterwards. A stub responder
// records every dialog request and answers Ok, so no dialog blocks the test.
class NoServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsWithOneErrorAndUsableWindow();

private:
    QProcess m_daemon;
};

void NoServerTest::initTestCase()
{
    // A plain session bus: nothing there provides the server's name.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(m_daemon.waitForStarted());
    // With --print-address=1 the daemon writes its bus address as one line on stdout; this waits
    // up to ten seconds for that line.
    QVERIFY(QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 10000));
    const QByteArray address = m_daemon.readLine().trimmed();
    // This must be set before the form exists, so that the form's connection attempt goes to this
    // empty bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

void NoServerTest::cleanupTestCase()
{
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

void NoServerTest::startsWithOneErrorAndUsableWindow()
{
    QList<Dialogs::Request> requests;
    const auto previous = Dialogs::setDialogResponder([&requests](const Dialogs::Request &request) {
        requests.append(request);
        return Dialogs::Reply{Dialogs::Ok, {}};
    });

    TKVPolygonForm form;
    KVPolygonForm = &form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // If the requests were counted before the show sequence ends, the start-up error could be
    // missed.
    QTRY_VERIFY(form.ShowSequenceDone);

    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).kind, Dialogs::Kind::Error);
    QVERIFY2(requests.at(0).text.endsWith(QStringLiteral(", ClassID: org.polytrace.Kestrava")),
             qPrintable(requests.at(0).text));
    QVERIFY(requests.at(0).text.size() > QStringLiteral(", ClassID: org.polytrace.Kestrava").size());
    QCOMPARE(form.cblCarsList->count(), 0);

    QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
    QTRY_VERIFY(form.PopupMenu5->isVisible());
    form.PopupMenu5->close();
    form.Button1Click(); // nothing checked: builds nothing, asks nothing
    QCOMPARE(requests.size(), 1);
    Dialogs::setDialogResponder(previous);
}

QTEST_MAIN(NoServerTest)
#include "tst_no_server.moc"
