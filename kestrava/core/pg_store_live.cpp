// The shared store's part for positions received live: tracker ids, the last
// position of every vehicle, and small blocks for appends.
#include "core/pg_store.h"

#include <cstring>

namespace kestrava {

bool PgStore::setTrackerId(int device, const QString &trackerId, QString *error)
{
    const bool ok = write([&] {
        return m_db.exec("INSERT INTO trackers(tracker_id, device) VALUES($1, $2) "
                         "ON CONFLICT(device) DO UPDATE SET tracker_id = $1",
                         PgParams().add(trackerId).add(device)) &&
            bumpRevision(QStringLiteral("lists"));
    });
    if (!ok && error)
        *error =
            QStringLiteral("cannot set tracker id '%1' of vehicle %2: %3").arg(trackerId).arg(device).arg(lastError());
    return ok;
}

bool PgStore::liveDeviceNames(std::map<QString, int> *out)
{
    out->clear();
    const PgResult v = m_db.run("SELECT device FROM vehicles");
    if (!v.ok())
        return false;
    for (int i = 0; i < v.rows(); ++i)
        out->emplace(QString::number(v.int64(i, 0)), static_cast<int>(v.int64(i, 0)));
    // A tracker id wins over a device number that reads the same.
    const PgResult t = m_db.run("SELECT tracker_id, device FROM trackers");
    if (!t.ok())
        return false;
    for (int i = 0; i < t.rows(); ++i)
        (*out)[t.text(i, 0)] = static_cast<int>(t.int64(i, 1));
    return true;
}

bool PgStore::lastPositions(std::map<int, Position> *out)
{
    out->clear();
    const PgResult r = m_db.run("SELECT v.device::text, (SELECT data FROM position_blocks b WHERE b.device = v.device "
                                "ORDER BY b.first_ms DESC LIMIT 1) FROM vehicles v ORDER BY v.device",
                                {}, true);
    if (!r.ok())
        return false;
    for (int i = 0; i < r.rows(); ++i) {
        if (r.isNull(i, 1) || r.bytes(i, 1) < sizeof(Position))
            continue;
        Position p;
        std::memcpy(static_cast<void *>(&p), r.data(i, 1) + (r.bytes(i, 1) / sizeof(Position) - 1) * sizeof(Position),
                    sizeof(Position));
        (*out)[r.text(i, 0).toInt()] = p; // as text: binary integers come in network order
    }
    return true;
}

void PgStore::setPartBlockMergeLimit(std::size_t n)
{
    if (m_blocks)
        m_blocks->setPartBlockMergeLimit(n);
}

} // namespace kestrava
