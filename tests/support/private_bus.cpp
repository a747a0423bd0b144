/*
 * Runs a dbus-daemon on a socket in a temporary folder as one test's session bus, with an
 * environment that servers it starts by activation inherit: the database, the seed folder and the
 * time zone. Connections opened through connect() are remembered, so the destructor can drop them
 * before terminating the daemon. runCli runs the command-line binary against the same database.
 * Client sends property Get and Set and method calls to the automation object over one connection,
 * and compute() starts a computation and polls until it is done.
 */
#include "tests/support/private_bus.h"

#include <kestrava/interface.h>

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace kestrava::test {

PrivateBus::~PrivateBus()
{
    // Connections are dropped while the daemon still runs, before it is terminated.
    for (const QString &n : m_connectionNames)
        QDBusConnection::disconnectFromBus(n);
    if (m_daemon.state() != QProcess::NotRunning) {
        // The activated server sees its bus go and exits on its own.
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
}

bool PrivateBus::start(const QString &seedDir, const QString &timeZone)
{
    if (!m_dir.isValid())
        return false;
    // For example, "unix:path=<temporary folder>/bus", a socket the daemon creates.
    m_address = QStringLiteral("unix:path=%1").arg(m_dir.filePath(QStringLiteral("bus")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Never the user's real data: the activated server inherits these.
    env.insert(QStringLiteral("KESTRAVA_DATABASE"), databasePath());
    env.insert(QStringLiteral("KESTRAVA_SEED"),
               seedDir.isEmpty() ? m_dir.filePath(QStringLiteral("no-seed")) : seedDir);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    env.insert(QStringLiteral("TZ"), timeZone);
    m_daemon.setProcessEnvironment(env);
    // If this test dies, its bus (and so the activated server) goes with it.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Only stderr is forwarded. stdout stays readable, because start() watches it for the printed
    // address.
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=" KESTRAVA_TEST_DBUS_CONFIG),
                    QStringLiteral("--address=") + m_address, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000))
        return false;
    // The daemon prints its address once it listens.
    return QTest::qWaitFor([this] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; },
                           10000) &&
        m_daemon.state() == QProcess::Running;
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    // The name is kept even if connecting fails, so the destructor disconnects every name ever
    // passed in.
    m_connectionNames << name;
    return QDBusConnection::connectToBus(m_address, name);
}

int PrivateBus::runCli(const QStringList &args, QString *out, QString *err)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRAVA_DATABASE"), databasePath());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRAVA_TEST_BINARY), args);
    // A timeout and a crash both give -1, so -1 does not say which happened.
    if (!p.waitForFinished(120000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

uint PrivateBus::serverPid(QDBusConnection &c)
{
    // Asks the bus for the current owner of the service name, then that owner's process id. If the
    // name is not owned, the result is 0.
    const auto owner = c.interface()->serviceOwner(QLatin1String(kBusName));
    if (!owner.isValid())
        return 0;
    const auto pid = c.interface()->servicePid(owner.value());
    return pid.isValid() ? pid.value() : 0;
}

QVariant Client::get(const QString &name, QString *errorName)
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // The standard Get takes the interface and property name. The reply's first argument wraps the
    // value in a QDBusVariant, which is unwrapped below.
    m << QLatin1String(kInterface) << name;
    const QDBusMessage r = m_c.call(m);
    if (r.type() != QDBusMessage::ReplyMessage) {
        if (errorName)
            *errorName = r.errorName();
        return {};
    }
    if (errorName)
        errorName->clear();
    return r.arguments().value(0).value<QDBusVariant>().variant();
}

QString Client::set(const QString &name, const QVariant &value)
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Set takes the value as a variant argument, hence the QDBusVariant wrapper.
    m << QLatin1String(kInterface) << name << QVariant::fromValue(QDBusVariant(value));
    const QDBusMessage r = m_c.call(m);
    return r.type() == QDBusMessage::ReplyMessage ? QString() : r.errorName();
}

QDBusMessage Client::call(const QString &method, const QVariantList &args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath),
                                                    QLatin1String(kInterface), method);
    m.setArguments(args);
    return m_c.call(m);
}

QString Client::compute(const QString &group, int device, const QString &from, const QString &to)
{
    // The call blocks until StartComputing replies, so polling starts afterwards. The poll ends
    // when ComputingBusy reads 0 or a property read fails, and gives up after 120 s. The result is
    // "still busy" on timeout, otherwise StartComputing's error name, or empty on success.
    const QDBusMessage r = call(QStringLiteral("StartComputing"), {group, device, from, to, QStringLiteral("GSM"), 0});
    QString err;
    if (!QTest::qWaitFor([&] { return get(QStringLiteral("ComputingBusy"), &err).toInt() == 0 || !err.isEmpty(); },
                         120000))
        return QStringLiteral("still busy");
    return r.type() == QDBusMessage::ReplyMessage ? QString() : r.errorName();
}

} // namespace kestrava::test
