// The store's part for positions received live: tracker ids, the last
// position of every vehicle, and small blocks for appends.
#include "core/sqlite_store.h"

#include <sqlite3.h>

#include <cstring>

namespace kestrava {

bool SqliteStore::setTrackerId(int device, const QString &trackerId, QString *error)
{
    Statement s(m_db,
                "INSERT INTO trackers(tracker_id, device) VALUES(?1, ?2) "
                "ON CONFLICT(device) DO UPDATE SET tracker_id = ?1");
    if (!s.ok() || s.bind(1, trackerId).bind(2, device).step() != SQLITE_DONE) {
        if (error)
            *error = QStringLiteral("cannot set tracker id '%1' of vehicle %2: %3")
                         .arg(trackerId)
                         .arg(device)
                         .arg(lastError());
        return false;
    }
    return bumpRevision(QStringLiteral("lists"));
}

bool SqliteStore::liveDeviceNames(std::map<QString, int> *out)
{
    out->clear();
    Statement v(m_db, "SELECT device FROM vehicles");
    int rc;
    while ((rc = v.step()) == SQLITE_ROW)
        out->emplace(QString::number(v.int64(0)), static_cast<int>(v.int64(0)));
    if (rc != SQLITE_DONE)
        return false;
    // A tracker id wins over a device number that reads the same.
    Statement t(m_db, "SELECT tracker_id, device FROM trackers");
    while ((rc = t.step()) == SQLITE_ROW)
        (*out)[t.text(0)] = static_cast<int>(t.int64(1));
    return rc == SQLITE_DONE;
}

bool SqliteStore::lastPositions(std::map<int, Position> *out)
{
    out->clear();
    Statement s(m_db,
                "SELECT v.device, (SELECT data FROM position_blocks b WHERE b.device = v.device "
                "ORDER BY b.first_ms DESC LIMIT 1) FROM vehicles v ORDER BY v.device");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(s.get(), 1));
        const int bytes = sqlite3_column_bytes(s.get(), 1);
        if (!data || bytes < static_cast<int>(sizeof(Position)))
            continue;
        Position p;
        std::memcpy(&p, data + (bytes / sizeof(Position) - 1) * sizeof(Position), sizeof(Position));
        (*out)[static_cast<int>(s.int64(0))] = p;
    }
    return rc == SQLITE_DONE;
}

void SqliteStore::setPartBlockMergeLimit(std::size_t n)
{
    if (m_blocks)
        m_blocks->setPartBlockMergeLimit(n);
}

} // namespace kestrava
