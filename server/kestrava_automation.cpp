/*
 * Talks to the tracking server over the session D-Bus as a property-based automation object. Reads
 * and writes go out as asynchronous Properties Get/Set calls and wait in m_inFlight under
 * increasing tickets. Since replies come back in order, collecting walks the queue from the front
 * and stores read results in m_collected until a caller takes them. Waits run nested event loops
 * so the window keeps painting and an abort can end them, while m_waitDepth refuses new sends made
 * from inside those loops. Server loss, learned from close signals, owner changes or failed calls,
 * is recorded and becomes EServerLost at the next read; beginConversation opens each conversation
 * and drops a connection known to be lost.
 */
#include "server/kestrava_automation.h"

#include "server/hr_check.h"
#include "server/server_errors.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <future>
#include <stdexcept>

// The global proxy the rest of the program reads through; the destructor resets it when it points
// to the proxy being destroyed.
TKestravaAutomation *ServerProxy = nullptr;

namespace {

// These events are routed only to the serverEvent slot, which ignores them.
const char *const EventNames[] = {"OnChangeCarsLists", "OnReceiveOnlineData", "OnChangeParameters"};

// The window is repainted at least this often while calls are in progress.
constexpr qint64 EventIntervalMs = 15;

QString busName()
{
    return QString::fromLatin1(kestrava::kBusName);
}

QString objectPath()
{
    return QString::fromLatin1(kestrava::kObjectPath);
}

QString interfaceName()
{
    return QString::fromLatin1(kestrava::kInterface);
}

QString propertiesInterface()
{
    return QStringLiteral("org.freedesktop.DBus.Properties");
}

QString serverStoppedText()
{
    return QStringLiteral("The tracking server has stopped");
}

QString serverNotRespondingText()
{
    return QStringLiteral("The tracking server does not respond");
}

// The call's time ran out: the server may well be running, only busy or hung.
bool isUnanswered(const QDBusError &error)
{
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
        error.type() == QDBusError::TimedOut;
}

[[noreturn]] void raiseConnectionError(const QString &systemText)
{
    throw std::runtime_error(QStringLiteral("%1, ClassID: %2").arg(systemText, busName()).toStdString());
}

// The call got no answer: the server is gone, unreachable or not answering.
bool noAnswerFromServer(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Disconnected:
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return true;
    default:
        return false;
    }
}

// Maps a D-Bus failure onto the automation layer's negative codes.
int32_t codeOf(const QDBusError &error)
{
    const QString name = error.name();
    if (name.endsWith(QLatin1String(".OutOfRange")))
        return HResult::BadIndex;
    return noAnswerFromServer(error) ? HResult::ServerUnavailable : HResult::Fail;
}

// Failures that say the instance itself is gone or does not answer.
bool isLossOfServer(const QDBusError &error)
{
    // NameHasNoOwner joins the no-answer cases: the bus itself reports that nobody holds the
    // server's name.
    return noAnswerFromServer(error) || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace

TKestravaAutomation::TKestravaAutomation(QObject *owner)
    : QObject(owner)
    , m_bus(QDBusConnection::sessionBus())
{
}

TKestravaAutomation::~TKestravaAutomation()
{
    discardPending();
    // Events are unsubscribed only if a completed connection subscribed them.
    if (m_connected)
        subscribeEvents(false);
    if (ServerProxy == this)
        ServerProxy = nullptr;
}

void TKestravaAutomation::ensureConnected()
{
    if (m_connected)
        return;
    if (!m_bus.isConnected())
        raiseConnectionError(m_bus.lastError().message().isEmpty() ? QStringLiteral("The session bus is not available")
                                                                   : m_bus.lastError().message());

    QDBusConnectionInterface *bus = m_bus.interface();
    const QDBusReply<bool> running = bus->isServiceRegistered(busName());
    if (!running.isValid())
        raiseConnectionError(running.error().message());
    // If nobody owns the name yet, the bus is asked to start the service; a failed start ends the
    // connection attempt.
    if (!running.value()) {
        const QDBusReply<void> started = bus->startService(busName());
        if (!started.isValid())
            raiseConnectionError(started.error().message());
    }
    // From here on the client talks to this instance only: a server started
    // later under the same name knows nothing of this client's selections.
    const QDBusReply<QString> owner = bus->serviceOwner(busName());
    if (!owner.isValid())
        raiseConnectionError(owner.error().message());

    // The object must offer the automation interface.
    QDBusMessage introspect = QDBusMessage::createMethodCall(owner.value(), objectPath(),
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    // The introspection goes through waitForReply, so even the connection check keeps the window
    // alive, can be aborted and is bounded by CallTimeoutMs.
    QDBusPendingCall introspected = m_bus.asyncCall(introspect, CallTimeoutMs);
    waitForReply(introspected);
    const QDBusReply<QString> description = introspected.reply();
    if (!description.isValid())
        raiseConnectionError(description.error().message());
    if (!description.value().contains(QStringLiteral("<interface name=\"%1\"").arg(interfaceName())))
        raiseConnectionError(QStringLiteral("No such interface supported"));

    // The loss flags are reset only after every check has passed; a throw above leaves the proxy
    // unconnected, so the next call tries again.
    m_server = owner.value();
    m_serverLost = false;
    m_serverUnanswered = false;
    m_connected = true;
    subscribeEvents(true);
}

void TKestravaAutomation::beginConversation()
{
    // Each conversation starts with no pending abort and no stale results. A connection already
    // known to be lost is torn down, so the next ensureConnected finds whichever instance now owns
    // the name.
    m_aborted = false;
    m_collected.clear();
    if (!m_serverLost)
        return;
    discardPending();
    if (m_connected)
        subscribeEvents(false);
    m_connected = false;
    m_serverLost = false;
    m_serverUnanswered = false;
    m_server.clear();
}

void TKestravaAutomation::subscribeEvents(bool subscribe)
{
    const QString closing = QStringLiteral("OnCloseServer");
    const QString ended = QStringLiteral("OnEndComputing");
    if (subscribe) {
        m_bus.connect(m_server, objectPath(), interfaceName(), ended, this, SIGNAL(computingEnded()));
        for (const char *event : EventNames)
            m_bus.connect(m_server, objectPath(), interfaceName(), QString::fromLatin1(event), this,
                          SLOT(serverEvent()));
        m_bus.connect(m_server, objectPath(), interfaceName(), closing, this, SLOT(serverClosing()));
        // Owner changes of the well-known name are watched as a second way of learning of the
        // loss, besides OnCloseServer.
        m_ownerWatch = new QDBusServiceWatcher(busName(), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_ownerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &TKestravaAutomation::serverOwnerChanged);
    } else {
        for (const char *event : EventNames)
            m_bus.disconnect(m_server, objectPath(), interfaceName(), QString::fromLatin1(event), this,
                             SLOT(serverEvent()));
        m_bus.disconnect(m_server, objectPath(), interfaceName(), closing, this, SLOT(serverClosing()));
        m_bus.disconnect(m_server, objectPath(), interfaceName(), ended, this, SIGNAL(computingEnded()));
        delete m_ownerWatch;
        m_ownerWatch = nullptr;
    }
}

void TKestravaAutomation::serverEvent()
{
    // The other events change nothing for this client.
}

void TKestravaAutomation::serverClosing()
{
    markServerLost();
}

void TKestravaAutomation::serverOwnerChanged(const QString &, const QString &oldOwner, const QString &)
{
    if (m_connected && oldOwner == m_server)
        markServerLost();
}

void TKestravaAutomation::markServerLost(bool unanswered)
{
    // The first reason recorded wins: a later report does not turn "not responding" into "gone",
    // or back.
    if (!m_serverLost)
        m_serverUnanswered = unanswered;
    m_serverLost = true;
}

QString TKestravaAutomation::lossText() const
{
    return m_serverUnanswered ? serverNotRespondingText() : serverStoppedText();
}

bool TKestravaAutomation::failureMeansServerLost(const QDBusError &error)
{
    if (m_serverLost)
        return true;
    if (isLossOfServer(error)) {
        // A server that did not answer in time but still owns its name is
        // hung or busy, not gone.
        bool unanswered = false;
        // After a timeout the owner is asked again; if the same instance still holds the name, the
        // loss is recorded as not responding rather than gone.
        if (isUnanswered(error)) {
            const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(busName());
            unanswered = owner.isValid() && owner.value() == m_server;
        }
        markServerLost(unanswered);
        return true;
    }
    // The name may have passed to another instance before its signal arrived.
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(busName());
    // A failed owner lookup also counts as a loss.
    if (!owner.isValid() || owner.value() != m_server)
        markServerLost();
    return m_serverLost;
}

void TKestravaAutomation::raiseServerLost()
{
    discardPending();
    // NotResponding is chosen when the instance still held its name at the timeout; every other
    // loss is Gone.
    throw EServerLost(lossText(), m_serverUnanswered ? EServerLost::Reason::NotResponding : EServerLost::Reason::Gone);
}

void TKestravaAutomation::reportFailedRead(const QString &callText, int32_t code, const QString &message, int line)
{
    // With the server lost, both answers end in EServerLost, so the read never returns. With the
    // server present, Yes drops all pending calls and rethrows, and No lets the read yield its
    // empty result.
    try {
        HrCheck(callText, code, message, __FILE__, line);
    } catch (const EOleException &) {
        if (m_serverLost)
            raiseServerLost();
        discardPending();
        throw;
    }
    if (m_serverLost)
        raiseServerLost();
}

void TKestravaAutomation::keepWindowAlive()
{
    // At most one processEvents runs per 15 ms. m_waitDepth is raised around it, so a handler that
    // tries to send throws instead of mixing its calls into this conversation.
    if (m_sinceEvents.isValid() && m_sinceEvents.elapsed() < EventIntervalMs)
        return;
    ++m_waitDepth;
    QCoreApplication::processEvents();
    --m_waitDepth;
    m_sinceEvents.start();
    throwIfAborted();
}

void TKestravaAutomation::waitForReply(QDBusPendingCall &call)
{
    if (!call.isFinished()) {
        ++m_waitDepth;
        QEventLoop loop;
        // The outer loop pointer is saved and restored, so abortPendingCalls always quits the
        // innermost wait.
        QEventLoop *outer = m_waitLoop;
        m_waitLoop = &loop;
        QDBusPendingCallWatcher watcher(call);
        // The finished check is made again after the watcher exists, so a reply that arrived in
        // between is not waited for; an abort already requested skips the loop.
        connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // The call's own timeout (CallTimeoutMs) ends the wait with an error reply.
        if (!call.isFinished() && !m_aborted)
            loop.exec();
        m_waitLoop = outer;
        --m_waitDepth;
        m_sinceEvents.start();
    }
    keepWindowAlive();
    throwIfAborted();
}

void TKestravaAutomation::throwIfAborted()
{
    if (!m_aborted)
        return;
    // The flag is cleared before the throw, so one abort ends only one wait. Every pending call is
    // dropped, because the conversation they belonged to has ended.
    m_aborted = false;
    discardPending();
    throw ECallAborted();
}

void TKestravaAutomation::abortPendingCalls()
{
    if (!callPending())
        return;
    m_aborted = true;
    if (m_waitLoop)
        m_waitLoop->quit();
}

void TKestravaAutomation::discardPending()
{
    m_inFlight.clear();
}

TKestravaAutomation::Ticket TKestravaAutomation::send(const QDBusMessage &message, const char *callText, int line)
{
    // A send from inside a wait would interleave a second conversation's index writes and reads
    // with the first's on the server.
    if (m_waitDepth > 0)
        throw std::runtime_error("The tracking server is busy with another request");
    throwIfAborted();
    const size_t limit = size_t(qMax(1, MaxCallsInFlight));
    // When the queue is full, replies are collected from the front until half the limit remains:
    // with a limit of 60, the 61st send first collects 30 calls.
    if (m_inFlight.size() >= limit)
        collectThrough(0, limit / 2);
    const Ticket ticket = m_nextTicket++;
    m_inFlight.push_back({ticket, m_bus.asyncCall(message, CallTimeoutMs), callText, line});
    ++m_stats.calls;
    keepWindowAlive();
    return ticket;
}

void TKestravaAutomation::collectFront()
{
    waitForReply(m_inFlight.front().call);
    // The call leaves the queue before its reply is checked, so a throw from reportFailedRead
    // leaves the queue consistent.
    const PendingCall done = std::move(m_inFlight.front());
    m_inFlight.pop_front();
    const QDBusMessage reply = done.call.reply();
    if (reply.type() == QDBusMessage::ReplyMessage) {
        // Properties.Get answers with one variant argument, which is unwrapped here; a reply
        // without arguments stores an empty result.
        if (done.callText && !reply.arguments().isEmpty())
            m_collected.insert(done.ticket, {reply.arguments().constFirst().value<QDBusVariant>().variant(), true});
        else if (done.callText)
            m_collected.insert(done.ticket, {});
        return;
    }
    const QDBusError error(reply);
    // Every failed call, write or read, updates the loss state; only reads are reported to the
    // user.
    failureMeansServerLost(error);
    if (!done.callText)
        return; // writes and methods are not checked
    m_collected.insert(done.ticket, {});
    reportFailedRead(QString::fromLatin1(done.callText), codeOf(error), error.message(), done.line);
}

void TKestravaAutomation::collectThrough(Ticket ticket, size_t keep)
{
    const auto more = [&] {
        if (m_inFlight.empty())
            return false;
        // A non-zero ticket collects through that ticket; ticket 0 instead collects until no more
        // than keep calls remain.
        return ticket ? m_inFlight.front().ticket <= ticket : m_inFlight.size() > keep;
    };
    if (!more())
        return;
    ++m_stats.waits;
    while (more())
        collectFront();
}

void TKestravaAutomation::collectAll()
{
    collectThrough(0, 0);
}

void TKestravaAutomation::await(Ticket ticket)
{
    collectThrough(ticket, 0);
}

TKestravaAutomation::ReadResult TKestravaAutomation::collect(Ticket ticket)
{
    collectThrough(ticket, 0);
    // take removes the result, so a ticket's result can be taken only once; a second collect gets
    // the empty result.
    return m_collected.take(ticket);
}

TKestravaAutomation::Ticket TKestravaAutomation::sendRead(const char *property, const char *callText, int line)
{
    ensureConnected();
    // reportFailedRead throws on every path while the server is lost, so a read is never sent to a
    // lost server.
    if (m_serverLost) {
        // Reported in its turn: earlier calls' failures come first.
        collectAll();
        reportFailedRead(QString::fromLatin1(callText), HResult::ServerUnavailable, lossText(), line);
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(m_server, objectPath(), propertiesInterface(), QStringLiteral("Get"));
    get << interfaceName() << QString::fromLatin1(property);
    return send(get, callText, line);
}

QVariant TKestravaAutomation::read(const char *property, const char *callText, int line)
{
    return collect(sendRead(property, callText, line)).value;
}

void TKestravaAutomation::write(const char *property, const QVariant &value)
{
    ensureConnected();
    if (m_serverLost)
        return; // nobody to tell; the next read reports the loss
    QDBusMessage set =
        QDBusMessage::createMethodCall(m_server, objectPath(), propertiesInterface(), QStringLiteral("Set"));
    set << interfaceName() << QString::fromLatin1(property) << QVariant::fromValue(QDBusVariant(value));
    send(set, nullptr, 0);
}

// The call text imitates an automation getter call and appears only in failure messages.
#define CALL_TEXT(Name, Type) "GetDefaultInterface()->get_" #Name "((" Type "*)&Value)"
// Each generated getter sends one read, waits for it and converts the value. A failed read that
// the user lets pass converts an empty variant, giving 0 or an empty string.
#define READ_LONG(Name)                                                                                                \
    int32_t TKestravaAutomation::Name()                                                                                \
    {                                                                                                                  \
        return read(#Name, CALL_TEXT(Name, "long"), __LINE__).toInt();                                                 \
    }
#define READ_TEXT(Name)                                                                                                \
    QString TKestravaAutomation::Name()                                                                                \
    {                                                                                                                  \
        return read(#Name, CALL_TEXT(Name, "BSTR"), __LINE__).toString();                                              \
    }
#define READ_DOUBLE(Name)                                                                                              \
    double TKestravaAutomation::Name()                                                                                 \
    {                                                                                                                  \
        return read(#Name, CALL_TEXT(Name, "double"), __LINE__).toDouble();                                            \
    }

READ_LONG(GroupsNum)
READ_LONG(GroupCarsNum)
READ_TEXT(GroupName)
READ_TEXT(GroupAddress)
READ_TEXT(GroupContacts)
READ_TEXT(GroupFileName)
READ_TEXT(CarModel)
READ_TEXT(CarNumber)
READ_TEXT(CarRoute)
READ_TEXT(CarDrivers)
READ_TEXT(CarAlias)
READ_TEXT(CarTelNum)
READ_TEXT(CarCheckPointsFile)
READ_LONG(CarDevice)
READ_LONG(ComputingBusy)
READ_LONG(TripsNum)
READ_LONG(TripCrdEntriesNum)
READ_LONG(TripEntriesNum)
READ_DOUBLE(EntryStartLatitude)
READ_DOUBLE(EntryStartLongitude)

TKestravaAutomation::Ticket TKestravaAutomation::sendEntryStartLatitude()
{
    // The send forms return a ticket at once; the entry reader collects the tickets later, in
    // order.
    return sendRead("EntryStartLatitude", CALL_TEXT(EntryStartLatitude, "double"), __LINE__);
}

TKestravaAutomation::Ticket TKestravaAutomation::sendEntryStartLongitude()
{
    return sendRead("EntryStartLongitude", CALL_TEXT(EntryStartLongitude, "double"), __LINE__);
}

TKestravaAutomation::Ticket TKestravaAutomation::sendEntryStartTime()
{
    return sendRead("EntryStartTime", CALL_TEXT(EntryStartTime, "double"), __LINE__);
}

TKestravaAutomation::Ticket TKestravaAutomation::sendEntryEndTime()
{
    return sendRead("EntryEndTime", CALL_TEXT(EntryEndTime, "double"), __LINE__);
}

TKestravaAutomation::Ticket TKestravaAutomation::sendEntryMaxSpeed()
{
    return sendRead("EntryMaxSpeed", CALL_TEXT(EntryMaxSpeed, "double"), __LINE__);
}

std::shared_ptr<const kestrava::TrackBlock> TKestravaAutomation::TrackCrdsArray()
{
    static const char *const callText = CALL_TEXT(TrackCrdsArray, "VARIANT");
    ensureConnected();
    // Every queued call is collected first, because this read bypasses the queue and would
    // otherwise lose its place among the other calls.
    collectAll();
    if (m_serverLost) {
        reportFailedRead(QString::fromLatin1(callText), HResult::ServerUnavailable, lossText(), __LINE__);
    }
    // The block comes as a file descriptor through the helper's own blocking
    // call. It runs on a pool thread, so that the window keeps painting and
    // Esc or close can end the wait; the call itself is bounded by the same
    // timeout as every other. Nothing else is sent until it has answered.
    ++m_stats.calls;
    ++m_stats.waits;
    struct Fetched {
        std::shared_ptr<const kestrava::TrackBlock> block;
        QString error;
    };
    auto promise = std::make_shared<std::promise<Fetched>>();
    std::future<Fetched> fetched = promise->get_future();
    // The lambda holds its own share of the promise and its own copy of the connection, so the
    // pool thread still has both after an abort has left this function.
    QThreadPool::globalInstance()->start([promise, bus = m_bus, timeoutMs = CallTimeoutMs]() mutable {
        Fetched result;
        result.block = kestrava::readTrackCrdsArray(bus, &result.error, timeoutMs);
        promise->set_value(std::move(result));
    });
    QElapsedTimer waited;
    waited.start();
    ++m_waitDepth;
    {
        QEventLoop loop;
        QEventLoop *outer = m_waitLoop;
        m_waitLoop = &loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&loop, &fetched] {
            if (fetched.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                loop.quit();
        });
        // The future has no signal of its own, so a 1 ms timer polls it.
        poll.start(1);
        if (!m_aborted && fetched.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            loop.exec();
        m_waitLoop = outer;
    }
    --m_waitDepth;
    throwIfAborted(); // the pool thread finishes on its own, within the call's timeout
    Fetched result = fetched.get();
    auto block = std::move(result.block);
    const QString error = result.error;
    m_sinceEvents.start();
    if (!block) {
        QDBusError failure(QDBusError::Failed, error);
        // A failure that took the whole call timeout is treated as no reply, so the loss check can
        // tell a hung server from a gone one; any other failure is a plain error.
        if (waited.elapsed() >= CallTimeoutMs)
            failure = QDBusError(QDBusError::NoReply, error);
        failureMeansServerLost(failure);
        // If the user answers No while the server is still present, the null block is returned.
        reportFailedRead(QString::fromLatin1(callText), HResult::Fail, error, __LINE__);
    }
    return block;
}

void TKestravaAutomation::setGroupIndex(int32_t index)
{
    write("GroupIndex", index);
}

void TKestravaAutomation::setCarIndex(int32_t index)
{
    write("CarIndex", index);
}

void TKestravaAutomation::setTripIndex(int32_t index)
{
    write("TripIndex", index);
}

void TKestravaAutomation::setEntryIndex(int32_t index)
{
    write("EntryIndex", index);
}

void TKestravaAutomation::setTripEntriesListTypeName(const QString &name)
{
    write("TripEntriesListTypeName", name);
}

void TKestravaAutomation::setTripEntriesListKindName(const QString &name)
{
    write("TripEntriesListKindName", name);
}

void TKestravaAutomation::StartComputing(const QString &groupFileName, int32_t device, const QString &start,
                                         const QString &end, const QString &channel, int32_t flags)
{
    ensureConnected();
    // When the server is lost, the start is skipped silently. The method call is sent unchecked,
    // so a failed start is not reported either.
    if (m_serverLost)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(m_server, objectPath(), interfaceName(),
                                                       QString::fromLatin1(kestrava::kMethodStartComputing));
    call << groupFileName << device << start << end << channel << flags;
    send(call, nullptr, 0);
}
