// The live intake: listeners on exactly the addresses given, the connections
// they accept (at most maxConnections; more wait in the kernel's backlog),
// device ids mapped to vehicles, per-device rate limits, and the group
// committer. Lives on one thread (its own, see IntakeThread).
#pragma once

#include "core/position.h"
#include "core/position_ranges.h"
#include "intake/intake_options.h"
#include "intake/live_committer.h"
#include "intake/rate_limiter.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>
#include <set>
#include <string>

class QTcpServer;

namespace kestrava {

class IntakeConnection;

struct IntakeCounters {
    std::atomic<std::int64_t> stored{0}; // positions committed
    std::atomic<std::int64_t> badRequests{0}; // HTTP answered 4xx/5xx other than below
    std::atomic<std::int64_t> unknownDevices{0}; // refused: no vehicle has the id
    std::atomic<std::int64_t> rateLimited{0};
    std::atomic<std::int64_t> badSentences{0}; // NMEA lines skipped
    std::atomic<std::int64_t> closedIdle{0}; // connections closed for silence or no login
};

class IntakeServer : public QObject {
    Q_OBJECT
public:
    explicit IntakeServer(const IntakeOptions &options, QObject *parent = nullptr);
    ~IntakeServer() override;

    // Opens the store and binds every listener; false with *error naming the
    // address when one cannot be bound (nothing stays bound then).
    bool start(QString *error);

    enum class Outcome { Accepted, UnknownDevice, RateLimited, Busy };
    Outcome submit(const std::string &deviceId, const Position &p);
    // The vehicle a device id names, or 0.
    int deviceFor(const std::string &deviceId) const;
    PositionRanges ranges() const;
    void awaitCommit(IntakeConnection *c);
    void forget(IntakeConnection *c);

    const IntakeOptions &options() const { return m_options; }
    IntakeCounters &counters() { return m_counters; }

signals:
    // After a commit: the vehicles that received positions.
    void devicesStored(const QList<int> &devices);

private:
    void accept(QTcpServer *listener, bool http);
    void sweep();
    void refreshDirectory();
    void committed(bool stored, const std::set<int> &devices);
    void updateAccepting();

    IntakeOptions m_options;
    LiveCommitter m_committer;
    RateLimiter m_limiter;
    QList<QTcpServer *> m_listeners;
    std::set<IntakeConnection *> m_connections;
    std::set<IntakeConnection *> m_awaiting;
    std::map<QString, int> m_directory;
    std::int64_t m_directoryRevision = -1;
    double m_futureToleranceS = 0;
    QTimer m_sweep;
    IntakeCounters m_counters;
    bool m_accepting = true;
};

} // namespace kestrava
