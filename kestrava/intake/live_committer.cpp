#include "intake/live_committer.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

namespace kestrava {

LiveCommitter::LiveCommitter(int delayMs, QObject *parent)
    : QObject(parent)
    , m_timer(this)
    , m_delayMs(std::clamp(delayMs, 0, 500))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LiveCommitter::commitNow);
}

bool LiveCommitter::open(const QString &databasePath, QString *error)
{
    m_store = Store::open(databasePath, Store::Mode::ReadWrite, error);
    if (!m_store)
        return false;
    // A commit waits briefly for another writer (an import), then retries later
    // without holding up the connections' reads.
    m_store->setBusyTimeout(20);
    m_store->setPartBlockMergeLimit(kLiveBlockPositions);
    return true;
}

bool LiveCommitter::add(int device, const Position &p)
{
    if (m_batch.size() >= kMaxWaiting)
        return false;
    m_batch.emplace_back(device, p);
    if (m_batch.size() >= kCommitAt)
        m_timer.start(0);
    else if (!m_timer.isActive())
        m_timer.start(m_delayMs);
    return true;
}

void LiveCommitter::commitNow()
{
    if (m_batch.empty())
        return;
    // By device, then in the order given: the blocks merge per device, and of
    // two positions at one time the later sent wins, as in a file.
    std::stable_sort(m_batch.begin(), m_batch.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::set<int> devices;
    Store::Transaction transaction(*m_store);
    bool ok = transaction.active();
    for (std::size_t i = 0; ok && i < m_batch.size(); ++i) {
        ok = m_store->insertPosition(m_batch[i].first, m_batch[i].second);
        devices.insert(m_batch[i].first);
    }
    if (ok)
        ok = transaction.commit();
    if (!ok) {
        const QString why = m_store->lastError();
        transaction.rollback();
        if (++m_failures == 1)
            std::fprintf(stderr, "kestrava: live positions wait for the database: %s\n", qPrintable(why));
        if (m_failures < kMaxFailures) {
            m_timer.start(kRetryMs);
            return;
        }
        // Five seconds without a commit: the senders are told, and keep their positions.
        std::fprintf(stderr, "kestrava: %zu live positions not stored: %s\n", m_batch.size(), qPrintable(why));
        m_failures = 0;
        m_batch.clear();
        if (onCommitted)
            onCommitted(false, {}, 0);
        return;
    }
    m_failures = 0;
    const std::size_t count = m_batch.size();
    m_batch.clear();
    if (onCommitted)
        onCommitted(true, devices, count);
}

} // namespace kestrava
