// The position_blocks table of an SQLite store.
#pragma once

#include "core/position_blocks.h"
#include "core/sqlite_statement.h"

namespace kestrava {

// Supplies the table operations of PositionBlocks for one SQLite connection; the merge and repeat
// rules stay in the base class.
class SqliteBlocks final : public PositionBlocks {
public:
    explicit SqliteBlocks(sqlite3 *db)
        : m_db(db)
    {
    }

protected:
    bool blockBefore(int device, std::int64_t firstMs, std::optional<StoredBlock> *out) override;
    bool blockAfter(int device, std::int64_t lastMs, std::optional<StoredBlock> *out) override;
    bool blocksStartingIn(int device, std::int64_t firstMs, std::int64_t lastMs,
                          std::vector<std::int64_t> *ids) override;
    bool takeBlock(std::int64_t id, std::vector<Position> *out) override;
    bool insertBlock(int device, const Position *p, std::size_t n) override;
    bool readBlocks(int device, std::int64_t fromMs, std::int64_t toMs, const BlockVisitor &visit) override;

private:
    Statement &ready(Statement &s, const char *sql);

    // Not closed here: SqliteStore destroys this object before it closes the connection.
    sqlite3 *m_db;
    // One statement per query, prepared on first use by ready() and then reused.
    Statement m_before;
    Statement m_within;
    Statement m_after;
    Statement m_load;
    Statement m_insert;
    Statement m_remove;
    Statement m_range;
};

} // namespace kestrava
