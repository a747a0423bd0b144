// Live positions of all connections, committed to the store in groups: a
// group gathers for a few milliseconds (never more than 500), is sorted by
// device and time, merged into the stored blocks like an import, and
// committed; only then are its senders answered. A failed or busy commit
// keeps the group and tries again; the senders wait.
#pragma once

#include "core/position.h"
#include "core/store.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace kestrava {

class LiveCommitter : public QObject {
    Q_OBJECT
public:
    explicit LiveCommitter(int delayMs, QObject *parent = nullptr);

    bool open(const QString &databasePath, QString *error);
    Store &store() { return *m_store; }

    // False when the waiting group is full (the sender should retry later).
    bool add(int device, const Position &p);
    std::size_t waiting() const { return m_batch.size(); }

    // After each commit attempt that ended: true when stored.
    std::function<void(bool stored, const std::set<int> &devices, std::size_t positions)> onCommitted;

    static constexpr std::size_t kMaxWaiting = 65536;
    static constexpr std::size_t kCommitAt = 8192; // a full group goes at once
    static constexpr int kRetryMs = 50;
    static constexpr int kMaxFailures = 100;
    // Appends grow a block only while it is this small; see Store::setPartBlockMergeLimit.
    static constexpr std::size_t kLiveBlockPositions = 64;

private:
    void commitNow();

    std::unique_ptr<Store> m_store;
    std::vector<std::pair<int, Position>> m_batch;
    QTimer m_timer;
    int m_delayMs;
    int m_failures = 0;
};

} // namespace kestrava
