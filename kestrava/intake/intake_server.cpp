/*
 * The intake hub. start opens the store through the committer and binds each listener. accept
 * turns pending sockets into HTTP or NMEA connections, up to maxConnections. submit passes each
 * position through the device directory, the per-device rate limiter and the committer.
 * Connections waiting for a commit register with awaitCommit, and all of them are answered in one
 * pass when the committer reports. forget drops a closed connection from both sets and may resume
 * accepting. A one-second timer refreshes the directory and lets each connection check its own
 * timeouts.
 */
#include "intake/intake_server.h"

#include "core/thresholds.h"
#include "intake/http_connection.h"
#include "intake/nmea_connection.h"

#include <QDateTime>
#include <QTcpServer>

#include <cstdio>

namespace kestrava {

IntakeServer::IntakeServer(const IntakeOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_committer(options.commitDelayMs, this)
    , m_limiter(options.ratePerDevice, options.rateBurstSeconds)
    , m_sweep(this)
{
    // A failed commit reports 0 positions, so the stored counter grows only on success.
    m_committer.onCommitted = [this](bool stored, const std::set<int> &devices, std::size_t positions) {
        m_counters.stored += static_cast<std::int64_t>(positions);
        committed(stored, devices);
    };
    connect(&m_sweep, &QTimer::timeout, this, &IntakeServer::sweep);
}

IntakeServer::~IntakeServer()
{
    // Connections are children; they must not call back into a half-destroyed server.
    for (IntakeConnection *c : std::set<IntakeConnection *>(m_connections))
        delete c;
}

bool IntakeServer::start(QString *error)
{
    if (!m_committer.open(m_options.databasePath, error))
        return false;
    // The directory is loaded before any listener opens, so the first connection can already
    // resolve device ids.
    refreshDirectory();
    auto listen = [&](const Endpoint &e, bool http) {
        auto *listener = new QTcpServer(this);
        // Connections beyond the limit wait in the kernel's backlog.
        listener->setMaxPendingConnections(64);
        if (!listener->listen(e.address, e.port)) {
            if (error)
                *error =
                    QStringLiteral("cannot listen for %1 on %2: %3")
                        .arg(http ? QStringLiteral("OsmAnd") : QStringLiteral("NMEA"), e.text, listener->errorString());
            delete listener;
            return false;
        }
        connect(listener, &QTcpServer::newConnection, this, [this, listener, http] { accept(listener, http); });
        m_listeners << listener;
        return true;
    };
    for (const Endpoint &e : m_options.osmand)
        if (!listen(e, true))
            return false;
    for (const Endpoint &e : m_options.nmea)
        if (!listen(e, false))
            return false;
    m_sweep.start(1000);
    return true;
}

void IntakeServer::accept(QTcpServer *listener, bool http)
{
    // At the limit, the remaining sockets stay queued in the listener, and more wait in the
    // kernel's backlog.
    while (static_cast<int>(m_connections.size()) < m_options.maxConnections && listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        if (!socket)
            break;
        IntakeConnection *c =
            http ? static_cast<IntakeConnection *>(new HttpConnection(socket, this)) : new NmeaConnection(socket, this);
        m_connections.insert(c);
    }
    updateAccepting();
}

void IntakeServer::updateAccepting()
{
    const bool room = static_cast<int>(m_connections.size()) < m_options.maxConnections;
    // Listeners are paused or resumed only when room changes, not on every accept or forget.
    if (room == m_accepting)
        return;
    m_accepting = room;
    for (QTcpServer *l : m_listeners) {
        if (room) {
            l->resumeAccepting();
            if (l->hasPendingConnections())
                QMetaObject::invokeMethod(l, &QTcpServer::newConnection, Qt::QueuedConnection);
        } else {
            l->pauseAccepting();
        }
    }
}

void IntakeServer::forget(IntakeConnection *c)
{
    m_connections.erase(c);
    m_awaiting.erase(c);
    updateAccepting();
}

void IntakeServer::refreshDirectory()
{
    Store &store = m_committer.store();
    const std::int64_t revision = store.listsFingerprint();
    // Comparing the fingerprint avoids reloading the names every second. If the load fails, the
    // old directory and revision stay, so the next sweep tries again.
    if (revision != m_directoryRevision) {
        std::map<QString, int> names;
        if (store.liveDeviceNames(&names)) {
            m_directory.swap(names);
            m_directoryRevision = revision;
        }
    }
    m_futureToleranceS = thresholdsFrom(store.parameters()).futureToleranceS;
}

int IntakeServer::deviceFor(const std::string &deviceId) const
{
    const auto it = m_directory.find(QString::fromStdString(deviceId));
    return it == m_directory.end() ? 0 : it->second;
}

PositionRanges IntakeServer::ranges() const
{
    PositionRanges r;
    // With a tolerance of 60 s, latestMs is now + 60000; later position times fail the range
    // check.
    r.latestMs = QDateTime::currentMSecsSinceEpoch() + static_cast<std::int64_t>(m_futureToleranceS * 1000.0);
    return r;
}

IntakeServer::Outcome IntakeServer::submit(const std::string &deviceId, const Position &p)
{
    const int device = deviceFor(deviceId);
    if (device == 0) {
        m_counters.unknownDevices++;
        return Outcome::UnknownDevice;
    }
    if (!m_limiter.allow(device, QDateTime::currentMSecsSinceEpoch())) {
        m_counters.rateLimited++;
        return Outcome::RateLimited;
    }
    // Busy means the committer's waiting group is full (kMaxWaiting positions).
    return m_committer.add(device, p) ? Outcome::Accepted : Outcome::Busy;
}

void IntakeServer::awaitCommit(IntakeConnection *c)
{
    m_awaiting.insert(c);
}

void IntakeServer::committed(bool stored, const std::set<int> &devices)
{
    std::set<IntakeConnection *> awaiting;
    // Swapping first empties m_awaiting before the callbacks run, so a connection that awaits
    // again is kept for the next commit.
    awaiting.swap(m_awaiting);
    for (IntakeConnection *c : awaiting)
        c->committed(stored);
    if (!stored || devices.empty())
        return;
    QList<int> list(devices.begin(), devices.end());
    emit devicesStored(list);
}

void IntakeServer::sweep()
{
    refreshDirectory();
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // A copy is needed here: sweep may close a connection, and close calls forget, which erases it
    // from m_connections mid-loop.
    for (IntakeConnection *c : std::set<IntakeConnection *>(m_connections))
        c->sweep(now);
}

} // namespace kestrava
