/*
 * Serves the automation interface over D-Bus as a virtual object, and keeps separate state for
 * each caller, keyed by its unique bus name and dropped when that name goes away. handleMessage
 * sends each method call to the introspection, Peer, Properties or own-interface handlers.
 * StartComputing queues a trip computation on a two-thread pool. Its result comes back to this
 * object's thread through a queued call, where a job number throws out stale results and a memory
 * budget releases the oldest ones. SetParameter writes on a single writer thread and replies
 * later. checkForChanges compares store fingerprints and emits change signals.
 */
#include "service/automation_object.h"

#include "service/introspection.h"
#include "service/period_text.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDateTime>
#include <QSocketNotifier>

namespace kestrava {

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Turns a DBusFailure into a D-Bus error reply with its name and message.
QDBusMessage failureReply(const QDBusMessage &m, const DBusFailure &f)
{
    return m.createErrorReply(f.name, f.message);
}

// Produces, for example, "SetParameter expects arguments (sd), got (s)".
QDBusMessage invalidArgs(const QDBusMessage &m, const QString &expected)
{
    return m.createErrorReply(
        QDBusError::InvalidArgs,
        QStringLiteral("%1 expects arguments (%2), got (%3)").arg(m.member(), expected, m.signature()));
}

} // namespace

AutomationObject::AutomationObject(const QDBusConnection &connection, const QString &databasePath, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_connection(connection)
    , m_databasePath(databasePath)
{
    // Lets QtDBus marshal the QMap<QString, double> returned by parametersReply.
    qDBusRegisterMetaType<QMap<QString, double>>();
    // Two computations at a time at most; the rest wait their turn.
    m_pool.setMaxThreadCount(2);
    // One writer thread runs the writes one at a time, and it is the only thread that touches
    // m_writerStore.
    m_writer.setMaxThreadCount(1);
    bool ok = false;
    // A positive value in MiB: "64" gives 67108864 bytes. An unset, non-numeric or non-positive
    // value falls back to kDefaultResultsMB.
    const double mb = qEnvironmentVariable("KESTRAVA_RESULTS_MB").toDouble(&ok);
    m_resultBudgetBytes = static_cast<std::size_t>((ok && mb > 0 ? mb : kDefaultResultsMB) * 1024 * 1024);
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_connection);
    // Only unregistration is watched, which is the moment a client's state has to be dropped.
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &name) {
        // The client's connection is gone: forget its selections and results.
        m_clients.erase(name);
        // Stops watching the name, so the watch list shrinks with m_clients.
        m_watcher->removeWatchedService(name);
    });
}

// Waits for queued work, whose lambdas capture this, before the members go away.
AutomationObject::~AutomationObject()
{
    m_pool.waitForDone();
    m_writer.waitForDone();
}

// Must succeed before messages are served, since the handlers dereference m_store.
bool AutomationObject::openStore(QString *error)
{
    m_store = Store::open(m_databasePath, Store::Mode::ReadWrite, error);
    if (!m_store)
        return false;
    m_store->setBusyTimeout(kBusReadBusyTimeoutMs);
    m_store->setStatementTimeout(kBusReadBusyTimeoutMs);
    // Records the current store state as the baseline, so that checkForChanges signals only what
    // changes after opening.
    m_seenDataVersion = m_store->dataVersion();
    m_seenLists = m_store->listsFingerprint();
    m_seenPositions = m_store->positionsFingerprint();
    m_seenParameters = m_store->parametersFingerprint();
    watchChangeSocket();
    return true;
}

QString AutomationObject::introspect(const QString &) const
{
    return automationIntrospection();
}

// The first call from a sender creates its state and starts watching its name. The state then
// lives until that name unregisters.
ClientState &AutomationObject::stateFor(const QString &sender)
{
    auto it = m_clients.find(sender);
    if (it == m_clients.end()) {
        it = m_clients.emplace(sender, ClientState()).first;
        m_watcher->addWatchedService(sender);
    }
    return it->second;
}

bool AutomationObject::handleMessage(const QDBusMessage &m, const QDBusConnection &connection)
{
    if (m.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Every method call creates state for its sender, including Ping and introspection.
    ClientState &c = stateFor(m.service());
    QDBusMessage reply;
    if (m.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) {
        // QtDBus leaves introspection of a virtual object on a single node to it.
        reply = m.createReply(
            QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
            automationIntrospection() +
            QStringLiteral(
                "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                "    <method name=\"Introspect\"><arg name=\"xml_data\" type=\"s\" direction=\"out\"/></method>\n"
                "  </interface>\n</node>\n"));
    } else if (m.interface() == QLatin1String("org.freedesktop.DBus.Peer")) {
        reply = m.member() == QLatin1String("Ping")
            ? m.createReply()
            : m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no method %1").arg(m.member()));
    } else if (m.interface() == kPropertiesInterface) {
        reply = handleProperties(m, c);
    } else if (m.interface().isEmpty() || m.interface() == QLatin1String(kInterface)) {
        const QString member = m.member();
        if (member == QLatin1String(kMethodStartComputing))
            reply = startComputing(m, c);
        else if (member == QLatin1String(kMethodTrackCrdsBlock))
            reply = trackCrdsBlock(m, c);
        else if (member == QLatin1String(kMethodParameters))
            reply = parametersReply(m);
        else if (member == QLatin1String(kMethodSetParameter))
            reply = setParameter(m);
        else if (member == QLatin1String(kMethodLastPositions))
            reply = lastPositionsReply(m);
        else
            reply = m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no method %1").arg(member));
    } else {
        reply = m.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no interface %1").arg(m.interface()));
    }
    // An invalid reply: it is sent later (a write on the writer thread).
    if (!m.isReplyRequired() || reply.type() == QDBusMessage::InvalidMessage)
        return true;
    connection.send(reply);
    return true;
}

QDBusMessage AutomationObject::handleProperties(const QDBusMessage &m, ClientState &c)
{
    const QVariantList args = m.arguments();
    const QString member = m.member();
    // An empty interface name stands for this object's interface; any other name is refused.
    auto wrongInterface = [&](const QString &iface) { return !iface.isEmpty() && iface != QLatin1String(kInterface); };
    if (member == QLatin1String("Get")) {
        if (m.signature() != QLatin1String("ss"))
            return invalidArgs(m, QStringLiteral("ss"));
        // Indexing args is safe here because the signature was checked first.
        if (wrongInterface(args[0].toString()))
            return m.createErrorReply(QDBusError::UnknownInterface, args[0].toString());
        QVariant value;
        if (auto f = readProperty(c, args[1].toString(), &value))
            return failureReply(m, *f);
        return m.createReply(QVariant::fromValue(QDBusVariant(value)));
    }
    if (member == QLatin1String("Set")) {
        if (m.signature() != QLatin1String("ssv"))
            return invalidArgs(m, QStringLiteral("ssv"));
        if (wrongInterface(args[0].toString()))
            return m.createErrorReply(QDBusError::UnknownInterface, args[0].toString());
        const QVariant value = args[2].value<QDBusVariant>().variant();
        if (auto f = writeProperty(c, args[1].toString(), value))
            return failureReply(m, *f);
        return m.createReply();
    }
    if (member == QLatin1String("GetAll")) {
        if (m.signature() != QLatin1String("s"))
            return invalidArgs(m, QStringLiteral("s"));
        if (wrongInterface(args[0].toString()))
            return m.createErrorReply(QDBusError::UnknownInterface, args[0].toString());
        QVariantMap all;
        // A property whose read fails is left out, so GetAll still succeeds.
        for (const QString &name : readablePropertyNames()) {
            if (name == QLatin1String("TrackCrdsArray"))
                continue; // a bulk read, never part of GetAll
            QVariant value;
            if (!readProperty(c, name, &value))
                all.insert(name, value);
        }
        return m.createReply(QVariant::fromValue(all));
    }
    return m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no method %1").arg(member));
}

QDBusMessage AutomationObject::startComputing(const QDBusMessage &m, ClientState &c)
{
    // The arguments read are the group file id, the device, and the period's start and end texts.
    if (m.signature() != QLatin1String("sisssi"))
        return invalidArgs(m, QStringLiteral("sisssi"));
    const QVariantList args = m.arguments();
    const QString groupFile = args[0].toString();
    const int device = args[1].toInt();

    // Whatever happens next, the previous result is gone.
    c.result.reset();
    c.busy = false;
    c.errorName.clear();
    c.errorMessage.clear();
    // A fresh job number, also stored in the shared latestJob, so a queued worker can tell it has
    // been superseded.
    ++m_nextJob;
    c.job = m_nextJob;
    c.latestJob->store(c.job);

    // Records the failure on the client, so later property reads see it, and also returns it as
    // the reply.
    auto fail = [&](const DBusFailure &f) {
        c.errorName = f.name;
        c.errorMessage = f.message;
        return failureReply(m, f);
    };
    const auto from = parsePeriodText(args[2].toString());
    const auto to = parsePeriodText(args[3].toString());
    if (!from || !to)
        return fail(DBusFailure::make(
            "BadPeriod",
            QStringLiteral("period texts must be \"dd.mm.yyyy hh:mm:ss\" in local time, got \"%1\" and \"%2\"")
                .arg(args[2].toString(), args[3].toString())));
    const auto group = m_store->groupByFileId(groupFile);
    if (!group)
        return fail(DBusFailure::make("UnknownGroup", QStringLiteral("no group '%1'").arg(groupFile)));
    const auto vehicle = m_store->vehicleByDevice(device);
    // The device must also belong to the named group.
    if (!vehicle || vehicle->groupId != group->id)
        return fail(DBusFailure::make("UnknownDevice",
                                      QStringLiteral("no device %1 in group '%2'").arg(device).arg(groupFile)));

    TripRequest request;
    request.databasePath = m_databasePath;
    request.device = device;
    request.fromMs = *from;
    request.toMs = *to;
    // Thresholds are taken now, so a later SetParameter does not change this job.
    request.thresholds = thresholdsFrom(m_store->parameters());
    request.nowMs = QDateTime::currentMSecsSinceEpoch();
    c.busy = true;
    const QString client = m.service();
    const std::uint64_t job = c.job;
    // A shared copy keeps the counter alive for the worker even if the client state is erased.
    const auto latest = c.latestJob;
    m_pool.start([this, request, client, job, latest]() {
        // Skips work that was superseded while waiting. For example, job 5 is queued, then a new
        // call stores 6; job 5 sees 6 and returns without computing.
        if (latest->load() != job)
            return;
        auto result = std::make_shared<const TripResult>(computeWithReader(request));
        // The result is posted back to this object's thread, where m_clients is touched.
        QMetaObject::invokeMethod(
            this, [this, client, job, result]() { finishComputation(client, job, result); }, Qt::QueuedConnection);
    });
    return m.createReply();
}

TripResult AutomationObject::computeWithReader(const TripRequest &request)
{
    std::unique_ptr<Store> store;
    {
        const std::lock_guard lock(m_readersMutex);
        if (!m_readers.empty()) {
            store = std::move(m_readers.back());
            m_readers.pop_back();
        }
    }
    if (!store) {
        TripResult failed;
        // An open failure is returned in the result's error.
        store = Store::open(request.databasePath, Store::Mode::ReadOnly, &failed.error);
        if (!store)
            return failed;
    }
    TripResult result = computeTrip(request, *store);
    // Kept for the next computation: a new connection to a PostgreSQL
    // server costs more than a short period's read. One per worker at most.
    const std::lock_guard lock(m_readersMutex);
    // Keeps at most maxThreadCount readers, which is two.
    if (m_readers.size() < static_cast<std::size_t>(m_pool.maxThreadCount()))
        m_readers.push_back(std::move(store));
    return result;
}

void AutomationObject::finishComputation(const QString &client, std::uint64_t job,
                                         std::shared_ptr<const TripResult> result)
{
    // Drops the result if the client left or started a newer job.
    const auto it = m_clients.find(client);
    if (it == m_clients.end() || it->second.job != job)
        return; // the client left or started another computation
    ClientState &c = it->second;
    c.busy = false;
    // On error, c.result stays reset from StartComputing, so the signal reports 0 trips.
    if (!result->error.isEmpty()) {
        const DBusFailure f = DBusFailure::make("Database", result->error);
        c.errorName = f.name;
        c.errorMessage = f.message;
    } else {
        c.result = std::move(result);
        // A rising counter: a smaller age means an older result.
        c.resultAge = ++m_resultAge;
        releaseOldResults(client);
    }
    // A targeted signal, sent only to the client that asked.
    emitSignal("OnEndComputing", {c.result ? c.result->tripsNum : 0}, client);
}

void AutomationObject::releaseOldResults(const QString &keep)
{
    auto bytes = [](const ClientState &c) {
        // Only track storage is counted: the number of doubles times sizeof(double).
        return c.result && c.result->track ? c.result->track->doubles() * sizeof(double) : std::size_t(0);
    };
    std::size_t total = 0;
    for (const auto &[name, c] : m_clients)
        total += bytes(c);
    // Say the budget is 100 MiB and three results of 40 MiB each give a total of 120. The oldest
    // result other than keep is released, which brings the total to 80, and the loop stops.
    while (total > m_resultBudgetBytes) {
        ClientState *oldest = nullptr;
        for (auto &[name, c] : m_clients)
            if (name != keep && bytes(c) > 0 && (!oldest || c.resultAge < oldest->resultAge))
                oldest = &c;
        // Stops when no other client holds a result, even if keep's result alone is over the
        // budget.
        if (!oldest)
            return; // the newest result is always kept
        total -= bytes(*oldest);
        oldest->result.reset();
        // The released client learns through its error state that it must compute again.
        const DBusFailure f = DBusFailure::make("Released",
                                                QStringLiteral("the result was released to keep all results under %1 "
                                                               "MiB (the oldest go first): call StartComputing again")
                                                    .arg(static_cast<double>(m_resultBudgetBytes) / 1024.0 / 1024.0));
        oldest->errorName = f.name;
        oldest->errorMessage = f.message;
    }
}

// Takes no arguments.
QDBusMessage AutomationObject::trackCrdsBlock(const QDBusMessage &m, ClientState &c)
{
    if (!m.signature().isEmpty())
        return invalidArgs(m, QString());
    QVariant points;
    // A failure reading TripCrdEntriesNum ends the call with that failure before the track is
    // touched.
    if (auto f = readProperty(c, QStringLiteral("TripCrdEntriesNum"), &points))
        return failureReply(m, *f);
    const auto &track = c.result->track;
    // Replies with the track's file descriptor and its length in doubles, not with the data
    // itself.
    return m.createReply({QVariant::fromValue(QDBusUnixFileDescriptor(track->fd())),
                          QVariant::fromValue(static_cast<qlonglong>(track->doubles()))});
}

QDBusMessage AutomationObject::parametersReply(const QDBusMessage &m)
{
    QMap<QString, double> values;
    for (const auto &[name, value] : thresholdsToMap(thresholdsFrom(m_store->parameters())))
        values.insert(name, value);
    return m.createReply(QVariant::fromValue(values));
}

QDBusMessage AutomationObject::setParameter(const QDBusMessage &m)
{
    if (m.signature() != QLatin1String("sd"))
        return invalidArgs(m, QStringLiteral("sd"));
    const QString name = m.arguments()[0].toString();
    const double value = m.arguments()[1].toDouble();
    // Both checks run before anything is queued, so bad input gets an error reply at once.
    if (!isThresholdName(name))
        return failureReply(m, DBusFailure::make("InvalidArgument", QStringLiteral("no parameter %1").arg(name)));
    if (!isValidThresholdValue(name, value))
        return failureReply(
            m, DBusFailure::make("InvalidArgument", QStringLiteral("%1 must be a finite value >= 0").arg(name)));
    // The write waits for the database on the writer thread, never here:
    // the reply follows when it is done.
    const QString path = m_databasePath;
    // Captures the call message so the reply can be built when the write ends.
    m_writer.start([this, m, name, value, path]() {
        QString error;
        bool busy = false;
        // The writer store opens on the first write and is kept, with the longer busy timeout used
        // for writes.
        if (!m_writerStore) {
            m_writerStore = Store::open(path, Store::Mode::ReadWrite, &error);
            if (m_writerStore)
                m_writerStore->setBusyTimeout(kWriteBusyTimeoutMs);
        }
        // If opening failed, error already holds the open failure and no write is tried.
        if (m_writerStore && !m_writerStore->setParameter(name, value)) {
            busy = m_writerStore->lastErrorIsBusy();
            error = m_writerStore->lastError();
        }
        QMetaObject::invokeMethod(
            this, [this, m, error, busy]() { finishSetParameter(m, error, busy); }, Qt::QueuedConnection);
    });
    // An empty message is invalid, which handleMessage takes to mean the reply is deferred.
    return {};
}

void AutomationObject::finishSetParameter(const QDBusMessage &m, const QString &error, bool busy)
{
    if (!error.isEmpty()) {
        // A busy database gets an explanatory message in place of the raw error.
        const QString message =
            busy ? QStringLiteral("the database is busy: an import is writing to it (try again when it ends)") : error;
        if (m.isReplyRequired())
            m_connection.send(failureReply(m, DBusFailure::make("Database", message)));
        return;
    }
    // Records the new fingerprint, so checkForChanges does not emit OnChangeParameters a second
    // time.
    m_seenParameters = m_store->parametersFingerprint(); // announced here, not again by the poll
    if (m.isReplyRequired())
        m_connection.send(m.createReply());
    // With no destination, the signal is broadcast to every listener.
    emitSignal("OnChangeParameters");
}

void AutomationObject::emitSignal(const char *name, const QVariantList &args, const QString &destination)
{
    QDBusMessage s = destination.isEmpty()
        ? QDBusMessage::createSignal(QLatin1String(kObjectPath), QLatin1String(kInterface), QLatin1String(name))
        : QDBusMessage::createTargetedSignal(destination, QLatin1String(kObjectPath), QLatin1String(kInterface),
                                             QLatin1String(name));
    s.setArguments(args);
    m_connection.send(s);
}

void AutomationObject::emitCloseServer()
{
    emitSignal("OnCloseServer");
    // A round trip to the bus daemon: once it answers, the signal sent
    // before it has left this process.
    m_connection.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
        QDBus::Block, 2000);
}

void AutomationObject::watchChangeSocket()
{
    // A store that announces commits is heard at once; the poll stays for the rest.
    const int fd = m_store->changeSocket();
    // The same socket as before means nothing to do; otherwise the old notifier is replaced.
    if (m_changeNotifier && m_changeNotifier->socket() == fd)
        return;
    delete m_changeNotifier;
    m_changeNotifier = nullptr;
    // A negative descriptor means the store offers no socket, and only polling remains.
    if (fd < 0)
        return;
    m_changeNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_changeNotifier, &QSocketNotifier::activated, this, &AutomationObject::checkForChanges);
}

void AutomationObject::checkForChanges()
{
    const std::int64_t version = m_store->dataVersion();
    watchChangeSocket(); // a reconnect changes the socket
    // When the data version is unchanged, the fingerprints are not read at all.
    if (version == m_seenDataVersion)
        return;
    m_seenDataVersion = version;
    const std::int64_t lists = m_store->listsFingerprint();
    const std::int64_t positions = m_store->positionsFingerprint();
    // Signals go out in a fixed order: lists, then parameters, then positions.
    if (lists != m_seenLists) {
        m_seenLists = lists;
        emitSignal("OnChangeCarsLists");
    }
    const std::int64_t parameters = m_store->parametersFingerprint();
    if (parameters != m_seenParameters) {
        m_seenParameters = parameters;
        emitSignal("OnChangeParameters");
    }
    if (positions != m_seenPositions) {
        m_seenPositions = positions;
        // Carries the store's last changed device as its argument.
        emitSignal("OnReceiveOnlineData", {m_store->lastChangedDevice()});
    }
}

} // namespace kestrava
