#include "service/serve.h"

#include "core/seed_import.h"
#include "core/store.h"
#include "intake/intake_parameters.h"
#include "intake/intake_thread.h"
#include "service/automation_object.h"
#include "service/online_notifier.h"

#include <kestrava/interface.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrava {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

void installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

QDBusConnection connectBus()
{
    // Started by activation: answer on the bus that started us, which may
    // not be the one in DBUS_SESSION_BUS_ADDRESS.
    if (!qEnvironmentVariableIsEmpty("DBUS_STARTER_ADDRESS"))
        return QDBusConnection::connectToBus(QDBusConnection::ActivationBus, QStringLiteral("kestrava-starter"));
    return QDBusConnection::sessionBus();
}

// A new store is seeded, and so is one left empty (no groups, no position
// ever written) by a seed that was interrupted: the seed is one transaction,
// so such a store holds nothing of it.
bool seedIfNew(const ServeOptions &options)
{
    if (options.seedDir.isEmpty() || !QFileInfo(options.seedDir).isDir())
        return true;
    QString error;
    const auto store = Store::open(options.databasePath, Store::Mode::ReadWrite, &error);
    if (!store) {
        std::fprintf(stderr, "kestrava: %s\n", qPrintable(error));
        return false;
    }
    if (!store->isNew() && (store->groupCount() > 0 || store->positionsFingerprint() != 0))
        return true;
    const SeedReport r = importSeedFolder(*store, options.seedDir);
    if (!r.error.isEmpty()) {
        // A broken seed folder leaves an empty but usable store.
        std::fprintf(stderr, "kestrava: seed folder %s not imported: %s\n", qPrintable(options.seedDir),
                     qPrintable(r.error));
        return true;
    }
    std::fprintf(stderr, "kestrava: seeded %d groups, %d vehicles, %lld positions from %s\n", r.groups, r.vehicles,
                 static_cast<long long>(r.positions), qPrintable(options.seedDir));
    return true;
}

} // namespace

int serve(const ServeOptions &options)
{
    installSignalHandlers();
    if (!seedIfNew(options))
        return 1;

    QDBusConnection bus = connectBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "kestrava: no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    AutomationObject object(bus, options.databasePath);
    QString error;
    if (!object.openStore(&error)) {
        std::fprintf(stderr, "kestrava: %s\n", qPrintable(error));
        return 1;
    }
    // Live intake before the bus name: an address that cannot be bound stops
    // the start, rather than leaving a server that silently takes nothing.
    OnlineNotifier notifier(bus);
    IntakeThread intake;
    IntakeOptions intakeOptions = options.intake;
    if (const auto store = Store::open(options.databasePath, Store::Mode::ReadOnly, &error))
        applyIntakeParameters(store->parameters(), &intakeOptions);
    if (!intakeOptions.osmand.isEmpty() || !intakeOptions.nmea.isEmpty()) {
        intakeOptions.databasePath = options.databasePath;
        QObject::connect(&intake, &IntakeThread::devicesStored, &notifier, &OnlineNotifier::noteDevices);
        if (!intake.start(intakeOptions, &error)) {
            std::fprintf(stderr, "kestrava: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (!bus.registerVirtualObject(QLatin1String(kObjectPath), &object)) {
        std::fprintf(stderr, "kestrava: cannot register %s\n", kObjectPath);
        return 1;
    }
    if (!bus.registerService(QLatin1String(kBusName))) {
        std::fprintf(stderr, "kestrava: %s is already served on this bus\n", kBusName);
        return 1;
    }

    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });

    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, qApp, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::quit(); // the bus is gone, and with it every client
    });
    busWatch.start(500);

    QTimer changeWatch;
    QObject::connect(&changeWatch, &QTimer::timeout, &object, [&object] { object.checkForChanges(); });
    changeWatch.start(1000);

    const int rc = QCoreApplication::exec();
    intake.stop();
    if (bus.isConnected()) {
        object.emitCloseServer();
        bus.unregisterService(QLatin1String(kBusName));
    }
    return rc;
}

} // namespace kestrava
