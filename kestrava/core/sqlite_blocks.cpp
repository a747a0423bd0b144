/*
 * Implements the block-table operations of PositionBlocks over SQLite. Each method prepares one
 * cached statement on first use, binds the device and times, and steps it. A Reset guard ensures
 * no statement is left on a row. Lookups use the (device, first_ms) index. Rows are named by
 * rowid, and a block is changed by deleting its row and inserting a new one.
 */
#include "core/sqlite_blocks.h"

#include <cstring>

namespace kestrava {

namespace {

// A statement left on a row would keep its read transaction: every use ends with a reset.
struct Reset {
    // Holds a reference, so the guarded statement must outlive the guard.
    explicit Reset(Statement &s)
        : s(s)
    {
    }
    ~Reset()
    {
        if (s.ok())
            sqlite3_reset(s.get());
    }
    Statement &s;
};

} // namespace

// Prepares on first use. Later calls reset the statement and clear its bindings, so no value from
// the previous call carries over. If preparing fails, the statement stays not ok and each caller
// returns false.
Statement &SqliteBlocks::ready(Statement &s, const char *sql)
{
    if (!s.ok())
        s = Statement(m_db, sql);
    else
        s.reset();
    return s;
}

// Finds the block that starts last, strictly before firstMs. With blocks starting at 0, 100 and
// 200 and firstMs 150, that is the one at 100. When there is none, *out is emptied and the call
// still succeeds.
bool SqliteBlocks::blockBefore(int device, std::int64_t firstMs, std::optional<StoredBlock> *out)
{
    Statement &s = ready(m_before,
                         "SELECT rowid, last_ms, count FROM position_blocks WHERE device = ?1 AND "
                         "first_ms < ?2 ORDER BY first_ms DESC LIMIT 1");
    const Reset r(s);
    if (!s.ok())
        return false;
    const int rc = s.bind(1, device).bind(2, firstMs).step();
    if (rc == SQLITE_ROW)
        *out = StoredBlock{s.int64(0), s.int64(1), s.int64(2)};
    else
        out->reset();
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The mirror of blockBefore: the first block that starts strictly after lastMs, or none.
bool SqliteBlocks::blockAfter(int device, std::int64_t lastMs, std::optional<StoredBlock> *out)
{
    Statement &s = ready(m_after,
                         "SELECT rowid, last_ms, count FROM position_blocks WHERE device = ?1 AND "
                         "first_ms > ?2 ORDER BY first_ms LIMIT 1");
    const Reset r(s);
    if (!s.ok())
        return false;
    const int rc = s.bind(1, device).bind(2, lastMs).step();
    if (rc == SQLITE_ROW)
        *out = StoredBlock{s.int64(0), s.int64(1), s.int64(2)};
    else
        out->reset();
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// Both ends are inclusive, and ids are appended to rather than replaced.
bool SqliteBlocks::blocksStartingIn(int device, std::int64_t firstMs, std::int64_t lastMs,
                                    std::vector<std::int64_t> *ids)
{
    Statement &s = ready(m_within,
                         "SELECT rowid FROM position_blocks WHERE device = ?1 AND first_ms >= ?2 AND "
                         "first_ms <= ?3 ORDER BY first_ms");
    const Reset r(s);
    if (!s.ok())
        return false;
    s.bind(1, device).bind(2, firstMs).bind(3, lastMs);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        ids->push_back(s.int64(0));
    return rc == SQLITE_DONE;
}

bool SqliteBlocks::takeBlock(std::int64_t id, std::vector<Position> *out)
{
    // Cleared first, so a failed load leaves no stale positions behind.
    out->clear();
    {
        // The load has its own scope, so its guard resets the SELECT before the DELETE of the same
        // row runs.
        Statement &s = ready(m_load, "SELECT data FROM position_blocks WHERE rowid = ?1");
        const Reset r(s);
        if (!s.ok() || s.bind(1, id).step() != SQLITE_ROW)
            return false;
        // Only whole records are copied; bytes past the last full Position are ignored.
        const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)) / sizeof(Position);
        out->resize(n);
        if (n > 0)
            std::memcpy(static_cast<void *>(out->data()), sqlite3_column_blob(s.get(), 0), n * sizeof(Position));
    }
    Statement &d = ready(m_remove, "DELETE FROM position_blocks WHERE rowid = ?1");
    const Reset r(d);
    return d.ok() && d.bind(1, id).step() == SQLITE_DONE;
}

bool SqliteBlocks::insertBlock(int device, const Position *p, std::size_t n)
{
    Statement &s = ready(
        m_insert, "INSERT INTO position_blocks(device, first_ms, last_ms, count, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    const Reset r(s);
    if (!s.ok())
        return false;
    // first_ms and last_ms come from the first and last positions, so p must be in time order and
    // n must be at least 1.
    s.bind(1, device).bind(2, p[0].timeMs).bind(3, p[n - 1].timeMs).bind(4, static_cast<std::int64_t>(n));
    // SQLITE_STATIC makes SQLite read p without copying it, so p must stay valid until the step
    // below. The next ready() clears this binding.
    sqlite3_bind_blob(s.get(), 5, p, static_cast<int>(n * sizeof(Position)), SQLITE_STATIC);
    return s.step() == SQLITE_DONE;
}

bool SqliteBlocks::readBlocks(int device, std::int64_t fromMs, std::int64_t toMs, const BlockVisitor &visit)
{
    // Blocks never overlap, so the one that starts last at or before fromMs
    // is the first that can hold the period: both ends bound the scan.
    Statement &s = ready(m_range,
                         "SELECT data FROM position_blocks WHERE device = ?1 AND first_ms <= ?3 AND "
                         "last_ms >= ?2 AND first_ms >= coalesce((SELECT first_ms FROM "
                         "position_blocks WHERE device = ?1 AND first_ms <= ?2 ORDER BY first_ms DESC LIMIT 1), ?2) "
                         "ORDER BY first_ms");
    const Reset r(s);
    if (!s.ok())
        return false;
    // With blocks covering 0..99, 100..199 and 200..299, fromMs 150 and toMs 250, the subquery
    // gives 100. Rows with first_ms from 100 to 250 and last_ms at least 150 are returned: the
    // blocks at 100 and 200. When no block starts at or before fromMs, coalesce falls back to
    // fromMs.
    s.bind(1, device).bind(2, fromMs).bind(3, toMs);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        // A zero-length blob comes back as a null pointer and is skipped.
        if (const void *data = sqlite3_column_blob(s.get(), 0))
            visit(data, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)));
    }
    return rc == SQLITE_DONE;
}

} // namespace kestrava
