/*
 * Stores PositionBlocks in PostgreSQL, one row of position_blocks per block: the device, the first
 * and last times, the count, and the Position records as raw bytes. The two neighbour lookups and
 * blocksStartingIn find the rows a new run must merge with. takeBlock deletes a row and hands back
 * its records, insertBlock writes a new row, and readBlocks streams the blocks that overlap a
 * period to a visitor.
 */
#include "core/pg_blocks.h"

#include <cstring>

namespace kestrava {

// Returns false only when the query fails. A query that finds no block still returns true with out
// emptied. The SQL must select id, last_ms and count in that order.
bool PgBlocks::neighbour(const char *sql, int device, std::int64_t ms, std::optional<StoredBlock> *out)
{
    const PgResult r = m_db.run(sql, PgParams().add(device).add(ms));
    if (!r.ok())
        return false;
    if (r.rows() > 0)
        *out = StoredBlock{r.int64(0, 0), r.int64(0, 1), r.int64(0, 2)};
    else
        out->reset();
    return true;
}

bool PgBlocks::blockBefore(int device, std::int64_t firstMs, std::optional<StoredBlock> *out)
{
    return neighbour("SELECT id, last_ms, count FROM position_blocks WHERE device = $1 AND first_ms < $2 "
                     "ORDER BY first_ms DESC LIMIT 1",
                     device, firstMs, out);
}

bool PgBlocks::blockAfter(int device, std::int64_t lastMs, std::optional<StoredBlock> *out)
{
    return neighbour("SELECT id, last_ms, count FROM position_blocks WHERE device = $1 AND first_ms > $2 "
                     "ORDER BY first_ms LIMIT 1",
                     device, lastMs, out);
}

// Appends to ids without clearing them, in start-time order. Both bounds are inclusive.
bool PgBlocks::blocksStartingIn(int device, std::int64_t firstMs, std::int64_t lastMs, std::vector<std::int64_t> *ids)
{
    const PgResult r = m_db.run("SELECT id FROM position_blocks WHERE device = $1 AND first_ms >= $2 AND "
                                "first_ms <= $3 ORDER BY first_ms",
                                PgParams().add(device).add(firstMs).add(lastMs));
    if (!r.ok())
        return false;
    for (int i = 0; i < r.rows(); ++i)
        ids->push_back(r.int64(i, 0));
    return true;
}

bool PgBlocks::takeBlock(std::int64_t id, std::vector<Position> *out)
{
    out->clear();
    // Deleting and reading in one statement removes the row as it is taken, so its positions live
    // only in out until the caller writes them back. The binary result gives the bytea's raw
    // bytes.
    const PgResult r = m_db.run("DELETE FROM position_blocks WHERE id = $1 RETURNING data", PgParams().add(id), true);
    if (!r.ok() || r.rows() != 1)
        return false;
    // Trailing bytes short of a whole Position are dropped.
    const std::size_t n = r.bytes(0, 0) / sizeof(Position);
    out->resize(n);
    if (n > 0)
        std::memcpy(static_cast<void *>(out->data()), r.data(0, 0), n * sizeof(Position));
    return true;
}

bool PgBlocks::insertBlock(int device, const Position *p, std::size_t n)
{
    // Needs n of at least one, since p[0] and p[n - 1] give the time span. The records are sent as
    // binary bytes read from p while the statement runs.
    return m_db.exec("INSERT INTO position_blocks(device, first_ms, last_ms, count, data) VALUES($1, $2, $3, $4, $5)",
                     PgParams()
                         .add(device)
                         .add(p[0].timeMs)
                         .add(p[n - 1].timeMs)
                         .add(static_cast<std::int64_t>(n))
                         .addBytes(p, n * sizeof(Position)));
}

bool PgBlocks::readBlocks(int device, std::int64_t fromMs, std::int64_t toMs, const BlockVisitor &visit)
{
    // Blocks never overlap, so the one that starts last at or before fromMs
    // is the first that can hold the period: both ends bound the scan.
    return m_db.stream("SELECT data FROM position_blocks WHERE device = $1 AND first_ms <= $3 AND last_ms >= $2 "
                       "AND first_ms >= coalesce((SELECT first_ms FROM position_blocks WHERE device = $1 AND "
                       "first_ms <= $2 ORDER BY first_ms DESC LIMIT 1), $2) ORDER BY first_ms",
                       PgParams().add(device).add(fromMs).add(toMs), true,
                       [&](const PgResult &row) { visit(row.data(0, 0), row.bytes(0, 0)); });
}

} // namespace kestrava
