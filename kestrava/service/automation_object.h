// The automation object: dispatches every call on the object path, keeps a
// ClientState per sender, runs trip computations on a worker pool and sends
// the interface's signals.
#pragma once

#include "core/store.h"
#include "service/client_state.h"
#include "service/dbus_failure.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QThreadPool>
#include <QVariant>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

class QDBusServiceWatcher;
class QSocketNotifier;

namespace kestrava {

// Every property of the interface, in introspection order.
const QStringList &readablePropertyNames();

class AutomationObject : public QDBusVirtualObject {
    Q_OBJECT
public:
    AutomationObject(const QDBusConnection &connection, const QString &databasePath, QObject *parent = nullptr);
    ~AutomationObject() override;

    bool openStore(QString *error);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    void emitCloseServer();

    // The bus thread reads through its own connection and waits at most this
    // long for a lock or a statement; writes go to the writer thread.
    static constexpr int kBusReadBusyTimeoutMs = 100;
    static constexpr int kWriteBusyTimeoutMs = 250;
    // The sealed blocks of all connections' results together (KESTRAVA_RESULTS_MB).
    static constexpr double kDefaultResultsMB = 256;
    // Looks for commits by other processes (imports, CLI edits) and announces them.
    void checkForChanges();

private:
    // Property access, all for one client.
    std::optional<DBusFailure> readProperty(ClientState &c, const QString &name, QVariant *out);
    std::optional<DBusFailure> writeProperty(ClientState &c, const QString &name, const QVariant &value);
    std::optional<DBusFailure> readGroupProperty(ClientState &c, const QString &name, QVariant *out);
    std::optional<DBusFailure> readCarProperty(ClientState &c, const QString &name, QVariant *out);
    std::optional<DBusFailure> readTripProperty(ClientState &c, const QString &name, QVariant *out);
    std::optional<DBusFailure> currentTrip(ClientState &c, const TripResult **trip);
    std::optional<DBusFailure> currentEntry(ClientState &c, const TripEntry **entry);

    QDBusMessage handleProperties(const QDBusMessage &m, ClientState &c);
    QDBusMessage startComputing(const QDBusMessage &m, ClientState &c);
    QDBusMessage trackCrdsBlock(const QDBusMessage &m, ClientState &c);
    QDBusMessage parametersReply(const QDBusMessage &m);
    QDBusMessage setParameter(const QDBusMessage &m);
    QDBusMessage lastPositionsReply(const QDBusMessage &m); // last_positions.cpp

    void watchChangeSocket();
    // Runs on a worker: a trip through a read-only store kept from an earlier computation.
    TripResult computeWithReader(const TripRequest &request);
    void finishComputation(const QString &client, std::uint64_t job, std::shared_ptr<const TripResult> result);
    void releaseOldResults(const QString &keep);
    void finishSetParameter(const QDBusMessage &m, const QString &error, bool busy);
    ClientState &stateFor(const QString &sender);
    void emitSignal(const char *name, const QVariantList &args = {}, const QString &destination = {});

    QDBusConnection m_connection;
    QString m_databasePath;
    std::unique_ptr<Store> m_store; // used only on the bus thread
    std::map<QString, ClientState> m_clients;
    QDBusServiceWatcher *m_watcher = nullptr;
    QSocketNotifier *m_changeNotifier = nullptr;
    QThreadPool m_pool;
    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<Store>> m_readers; // idle read-only stores of the workers
    QThreadPool m_writer; // one thread: every write of the server
    std::unique_ptr<Store> m_writerStore; // used only on m_writer
    std::size_t m_resultBudgetBytes = 0;
    std::uint64_t m_resultAge = 0;
    std::uint64_t m_nextJob = 0;
    std::int64_t m_seenDataVersion = -1;
    std::int64_t m_seenLists = 0;
    std::int64_t m_seenPositions = 0;
    std::int64_t m_seenParameters = 0;
};

} // namespace kestrava
