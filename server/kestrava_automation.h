#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <memory>

class QDBusMessage;
class QDBusServiceWatcher;
class QEventLoop;

namespace kestrava {
class TrackBlock;
}

// The program's one client of the Kestrava tracking server. It connects on
// the first call: attaches to the server's bus name, or has D-Bus start the
// server when none runs, and from then on talks to that one instance (its
// unique bus name). Every property read passes through HrCheck; writes and
// StartComputing are not checked.
//
// Calls are sent without waiting for their replies; a read's value is
// collected when it is needed. The server handles one connection's calls in
// the order sent, so the conversation on the bus is the same whether or not
// the client waits between calls. While a reply is awaited the window keeps
// processing its events; every wait is bounded by CallTimeoutMs, and
// abortPendingCalls() ends it at once.
class TKestravaAutomation : public QObject {
    Q_OBJECT
public:
    // The longest wait for one reply before the server counts as stopped.
    static constexpr int DefaultCallTimeoutMs = 5000;
    // Calls sent ahead of their replies; a bus daemon without the session
    // limits keeps at most 128 pending replies per connection.
    static constexpr int DefaultMaxCallsInFlight = 64;

    int CallTimeoutMs = DefaultCallTimeoutMs;
    int MaxCallsInFlight = DefaultMaxCallsInFlight; // 1: wait for each reply before the next call

    explicit TKestravaAutomation(QObject *owner);
    ~TKestravaAutomation() override;

    // Reads (checked)
    int32_t GroupsNum();
    int32_t GroupCarsNum();
    QString GroupName();
    QString GroupAddress();
    QString GroupContacts();
    QString GroupFileName();
    QString CarModel();
    QString CarNumber();
    QString CarRoute();
    QString CarDrivers();
    QString CarAlias();
    QString CarTelNum();
    QString CarCheckPointsFile();
    int32_t CarDevice();
    int32_t ComputingBusy();
    int32_t TripsNum();
    int32_t TripCrdEntriesNum();
    int32_t TripEntriesNum();
    double EntryStartLatitude();
    double EntryStartLongitude();
    // The current trip's coordinates as the server delivered them; null after
    // a failed read answered with No.
    std::shared_ptr<const kestrava::TrackBlock> TrackCrdsArray();

    // Reads sent now and collected later, for a batch whose order of calls
    // already fixes every answer. A read that failed is reported (HrCheck)
    // when collected, in the order sent, and yields ok = false.
    using Ticket = quint64;
    struct ReadResult {
        QVariant value;
        bool ok = false;
    };
    Ticket sendEntryStartLatitude();
    Ticket sendEntryStartLongitude();
    Ticket sendEntryStartTime();
    Ticket sendEntryEndTime();
    Ticket sendEntryMaxSpeed();
    // Collects the replies of every call up to and including ticket.
    void await(Ticket ticket);
    // Collects up to ticket and hands over its read's result.
    ReadResult collect(Ticket ticket);

    // Writes and calls (unchecked: a failure passes silently)
    void setGroupIndex(int32_t index);
    void setCarIndex(int32_t index);
    void setTripIndex(int32_t index);
    void setEntryIndex(int32_t index);
    void setTripEntriesListTypeName(const QString &name);
    void setTripEntriesListKindName(const QString &name);
    void StartComputing(const QString &groupFileName, int32_t device, const QString &start, const QString &end,
                        const QString &channel, int32_t flags);

    // Waits for the replies of every call sent so far (failed reads among
    // them are reported).
    void collectAll();
    // Forgets every call sent and not collected; their replies are ignored.
    // Replies already collected stay until their reader takes them or the
    // next conversation begins.
    void discardPending();
    // Ends the wait in progress, if any: it raises ECallAborted. Calls sent
    // and not yet collected are discarded.
    void abortPendingCalls();
    bool callPending() const { return !m_inFlight.empty() || m_waitDepth > 0; }

    // Set once the instance this client talks to is gone; the next use of
    // the proxy connects afresh.
    bool serverLost() const { return m_serverLost; }
    // Starts a new conversation (a build): after a loss the next call
    // connects to whichever instance then owns the server's name.
    void beginConversation();

    // What went over the bus: calls sent, and the times the client stopped
    // to wait for replies before it could go on.
    struct CallStats {
        qint64 calls = 0;
        qint64 waits = 0;
    };
    CallStats stats() const { return m_stats; }
    void resetStats() { m_stats = {}; }

    bool isConnected() const { return m_connected; }
    QDBusConnection connection() const { return m_bus; }
    QString serverUniqueName() const { return m_server; }

signals:
    // The server's OnEndComputing: this client's computation has ended.
    void computingEnded();

private slots:
    void serverEvent();
    void serverClosing();
    void serverOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct PendingCall {
        Ticket ticket;
        QDBusPendingCall call;
        const char *callText; // a read's text for HrCheck; null for a write or a method
        int line;
    };

    void ensureConnected();
    void subscribeEvents(bool subscribe);
    void markServerLost(bool unanswered = false);
    QString lossText() const;
    bool failureMeansServerLost(const QDBusError &error);
    [[noreturn]] void raiseServerLost();

    Ticket send(const QDBusMessage &message, const char *callText, int line);
    Ticket sendRead(const char *property, const char *callText, int line);
    QVariant read(const char *property, const char *callText, int line);
    void write(const char *property, const QVariant &value);
    // Collects the oldest calls until `ticket` (and every call before it) or,
    // with ticket 0, until no more than `keep` calls are in flight.
    void collectThrough(Ticket ticket, size_t keep);
    void collectFront();
    void waitForReply(QDBusPendingCall &call);
    void throwIfAborted();
    void keepWindowAlive();
    void reportFailedRead(const QString &callText, int32_t code, const QString &message, int line);

    QDBusConnection m_bus;
    QString m_server; // unique bus name of the instance this client talks to
    bool m_connected = false;
    bool m_serverLost = false;
    bool m_serverUnanswered = false; // the loss: no answer in time from a server still running
    bool m_aborted = false;
    int m_waitDepth = 0;
    QEventLoop *m_waitLoop = nullptr;
    QDBusServiceWatcher *m_ownerWatch = nullptr;

    std::deque<PendingCall> m_inFlight;
    QHash<Ticket, ReadResult> m_collected; // replies collected before their reader asked
    Ticket m_nextTicket = 1;
    CallStats m_stats;
    QElapsedTimer m_sinceEvents; // since the window last processed its events
};

// The one client, owned by the application object; created by LoadCarsList.
extern TKestravaAutomation *ServerProxy;
