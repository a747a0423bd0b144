#include "automation_object.h"

#include "introspection.h"
#include "period_text.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDateTime>

namespace kestrava {

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

QDBusMessage failureReply(const QDBusMessage& m, const DBusFailure& f)
{
    return m.createErrorReply(f.name, f.message);
}

QDBusMessage invalidArgs(const QDBusMessage& m, const QString& expected)
{
    return m.createErrorReply(QDBusError::InvalidArgs,
        QStringLiteral("%1 expects arguments (%2), got (%3)").arg(m.member(), expected, m.signature()));
}

} // namespace

AutomationObject::AutomationObject(const QDBusConnection& connection, const QString& databasePath, QObject* parent)
    : QDBusVirtualObject(parent), connection_(connection), databasePath_(databasePath)
{
    qDBusRegisterMetaType<QMap<QString, double>>();
    // Two computations at a time at most; the rest wait their turn.
    pool_.setMaxThreadCount(2);
    writer_.setMaxThreadCount(1);
    bool ok = false;
    const double mb = qEnvironmentVariable("KESTRAVA_RESULTS_MB").toDouble(&ok);
    resultBudgetBytes_ = static_cast<std::size_t>((ok && mb > 0 ? mb : kDefaultResultsMB) * 1024 * 1024);
    watcher_ = new QDBusServiceWatcher(this);
    watcher_->setConnection(connection_);
    watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        // The client's connection is gone: forget its selections and results.
        clients_.erase(name);
        watcher_->removeWatchedService(name);
    });
}

AutomationObject::~AutomationObject()
{
    pool_.waitForDone();
    writer_.waitForDone();
}

bool AutomationObject::openStore(QString* error)
{
    if (!store_.open(databasePath_, Store::Mode::ReadWrite, error))
        return false;
    store_.setBusyTimeout(kBusReadBusyTimeoutMs);
    seenDataVersion_ = store_.dataVersion();
    seenLists_ = store_.listsFingerprint();
    seenPositions_ = store_.positionsFingerprint();
    seenParameters_ = store_.parametersFingerprint();
    return true;
}

QString AutomationObject::introspect(const QString&) const
{
    return automationIntrospection();
}

ClientState& AutomationObject::stateFor(const QString& sender)
{
    auto it = clients_.find(sender);
    if (it == clients_.end()) {
        it = clients_.emplace(sender, ClientState()).first;
        watcher_->addWatchedService(sender);
    }
    return it->second;
}

bool AutomationObject::handleMessage(const QDBusMessage& m, const QDBusConnection& connection)
{
    if (m.type() != QDBusMessage::MethodCallMessage)
        return false;
    ClientState& c = stateFor(m.service());
    QDBusMessage reply;
    if (m.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) {
        // QtDBus leaves introspection of a virtual object on a single node to it.
        reply = m.createReply(QStringLiteral(
            "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n")
            + automationIntrospection()
            + QStringLiteral("  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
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

QDBusMessage AutomationObject::handleProperties(const QDBusMessage& m, ClientState& c)
{
    const QVariantList args = m.arguments();
    const QString member = m.member();
    auto wrongInterface = [&](const QString& iface) {
        return !iface.isEmpty() && iface != QLatin1String(kInterface);
    };
    if (member == QLatin1String("Get")) {
        if (m.signature() != QLatin1String("ss"))
            return invalidArgs(m, QStringLiteral("ss"));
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
        for (const QString& name : readablePropertyNames()) {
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

QDBusMessage AutomationObject::startComputing(const QDBusMessage& m, ClientState& c)
{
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
    ++nextJob_;
    c.job = nextJob_;
    c.latestJob->store(c.job);

    auto fail = [&](const DBusFailure& f) {
        c.errorName = f.name;
        c.errorMessage = f.message;
        return failureReply(m, f);
    };
    const auto from = parsePeriodText(args[2].toString());
    const auto to = parsePeriodText(args[3].toString());
    if (!from || !to)
        return fail(DBusFailure::make("BadPeriod",
            QStringLiteral("period texts must be \"dd.mm.yyyy hh:mm:ss\" in local time, got \"%1\" and \"%2\"")
                .arg(args[2].toString(), args[3].toString())));
    const auto group = store_.groupByFileId(groupFile);
    if (!group)
        return fail(DBusFailure::make("UnknownGroup", QStringLiteral("no group '%1'").arg(groupFile)));
    const auto vehicle = store_.vehicleByDevice(device);
    if (!vehicle || vehicle->groupId != group->id)
        return fail(DBusFailure::make("UnknownDevice", QStringLiteral("no device %1 in group '%2'").arg(device).arg(groupFile)));

    TripRequest request;
    request.databasePath = databasePath_;
    request.device = device;
    request.fromMs = *from;
    request.toMs = *to;
    request.thresholds = thresholdsFrom(store_.parameters());
    request.nowMs = QDateTime::currentMSecsSinceEpoch();
    c.busy = true;
    const QString client = m.service();
    const std::uint64_t job = c.job;
    const auto latest = c.latestJob;
    pool_.start([this, request, client, job, latest]() {
        if (latest->load() != job)
            return;
        auto result = std::make_shared<const TripResult>(computeTrip(request));
        QMetaObject::invokeMethod(this, [this, client, job, result]() { finishComputation(client, job, result); },
                                  Qt::QueuedConnection);
    });
    return m.createReply();
}

void AutomationObject::finishComputation(const QString& client, std::uint64_t job, std::shared_ptr<const TripResult> result)
{
    const auto it = clients_.find(client);
    if (it == clients_.end() || it->second.job != job)
        return; // the client left or started another computation
    ClientState& c = it->second;
    c.busy = false;
    if (!result->error.isEmpty()) {
        const DBusFailure f = DBusFailure::make("Database", result->error);
        c.errorName = f.name;
        c.errorMessage = f.message;
    } else {
        c.result = std::move(result);
        c.resultAge = ++resultAge_;
        releaseOldResults(client);
    }
    emitSignal("OnEndComputing", {c.result ? c.result->tripsNum : 0}, client);
}

void AutomationObject::releaseOldResults(const QString& keep)
{
    auto bytes = [](const ClientState& c) {
        return c.result && c.result->track ? c.result->track->doubles() * sizeof(double) : std::size_t(0);
    };
    std::size_t total = 0;
    for (const auto& [name, c] : clients_)
        total += bytes(c);
    while (total > resultBudgetBytes_) {
        ClientState* oldest = nullptr;
        for (auto& [name, c] : clients_)
            if (name != keep && bytes(c) > 0 && (!oldest || c.resultAge < oldest->resultAge))
                oldest = &c;
        if (!oldest)
            return; // the newest result is always kept
        total -= bytes(*oldest);
        oldest->result.reset();
        const DBusFailure f = DBusFailure::make("Released",
            QStringLiteral("the result was released to keep all results under %1 MiB (the oldest go first): call StartComputing again")
                .arg(static_cast<double>(resultBudgetBytes_) / 1024.0 / 1024.0));
        oldest->errorName = f.name;
        oldest->errorMessage = f.message;
    }
}

QDBusMessage AutomationObject::trackCrdsBlock(const QDBusMessage& m, ClientState& c)
{
    if (!m.signature().isEmpty())
        return invalidArgs(m, QString());
    QVariant points;
    if (auto f = readProperty(c, QStringLiteral("TripCrdEntriesNum"), &points))
        return failureReply(m, *f);
    const auto& track = c.result->track;
    return m.createReply({QVariant::fromValue(QDBusUnixFileDescriptor(track->fd())),
                          QVariant::fromValue(static_cast<qlonglong>(track->doubles()))});
}

QDBusMessage AutomationObject::parametersReply(const QDBusMessage& m)
{
    QMap<QString, double> values;
    for (const auto& [name, value] : thresholdsToMap(thresholdsFrom(store_.parameters())))
        values.insert(name, value);
    return m.createReply(QVariant::fromValue(values));
}

QDBusMessage AutomationObject::setParameter(const QDBusMessage& m)
{
    if (m.signature() != QLatin1String("sd"))
        return invalidArgs(m, QStringLiteral("sd"));
    const QString name = m.arguments()[0].toString();
    const double value = m.arguments()[1].toDouble();
    if (!isThresholdName(name))
        return failureReply(m, DBusFailure::make("InvalidArgument", QStringLiteral("no parameter %1").arg(name)));
    if (!isValidThresholdValue(name, value))
        return failureReply(m, DBusFailure::make("InvalidArgument", QStringLiteral("%1 must be a finite value >= 0").arg(name)));
    // The write waits for the database on the writer thread, never here:
    // the reply follows when it is done.
    const QString path = databasePath_;
    writer_.start([this, m, name, value, path]() {
        QString error;
        bool busy = false;
        if (!writerStore_) {
            writerStore_ = std::make_unique<Store>();
            if (!writerStore_->open(path, Store::Mode::ReadWrite, &error))
                writerStore_.reset();
            else
                writerStore_->setBusyTimeout(kWriteBusyTimeoutMs);
        }
        if (writerStore_ && !writerStore_->setParameter(name, value)) {
            busy = writerStore_->lastErrorIsBusy();
            error = writerStore_->lastError();
        }
        QMetaObject::invokeMethod(this, [this, m, error, busy]() { finishSetParameter(m, error, busy); }, Qt::QueuedConnection);
    });
    return {};
}

void AutomationObject::finishSetParameter(const QDBusMessage& m, const QString& error, bool busy)
{
    if (!error.isEmpty()) {
        const QString message = busy
            ? QStringLiteral("the database is busy: an import is writing to it (try again when it ends)")
            : error;
        if (m.isReplyRequired())
            connection_.send(failureReply(m, DBusFailure::make("Database", message)));
        return;
    }
    seenParameters_ = store_.parametersFingerprint(); // announced here, not again by the poll
    if (m.isReplyRequired())
        connection_.send(m.createReply());
    emitSignal("OnChangeParameters");
}

void AutomationObject::emitSignal(const char* name, const QVariantList& args, const QString& destination)
{
    QDBusMessage s = destination.isEmpty()
        ? QDBusMessage::createSignal(QLatin1String(kObjectPath), QLatin1String(kInterface), QLatin1String(name))
        : QDBusMessage::createTargetedSignal(destination, QLatin1String(kObjectPath), QLatin1String(kInterface), QLatin1String(name));
    s.setArguments(args);
    connection_.send(s);
}

void AutomationObject::emitCloseServer()
{
    emitSignal("OnCloseServer");
    // A round trip to the bus daemon: once it answers, the signal sent
    // before it has left this process.
    connection_.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
                     QDBus::Block, 2000);
}

void AutomationObject::checkForChanges()
{
    const std::int64_t version = store_.dataVersion();
    if (version == seenDataVersion_)
        return;
    seenDataVersion_ = version;
    const std::int64_t lists = store_.listsFingerprint();
    const std::int64_t positions = store_.positionsFingerprint();
    if (lists != seenLists_) {
        seenLists_ = lists;
        emitSignal("OnChangeCarsLists");
    }
    const std::int64_t parameters = store_.parametersFingerprint();
    if (parameters != seenParameters_) {
        seenParameters_ = parameters;
        emitSignal("OnChangeParameters");
    }
    if (positions != seenPositions_) {
        seenPositions_ = positions;
        emitSignal("OnReceiveOnlineData", {store_.lastChangedDevice()});
    }
}

} // namespace kestrava
