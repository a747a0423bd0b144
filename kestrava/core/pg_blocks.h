// The position_blocks table of a PostgreSQL store (data as bytea).
#pragma once

#include "core/pg_connection.h"
#include "core/position_blocks.h"

namespace kestrava {

// Keeps each position block as one row of position_blocks and reaches the rows only through
// prepared statements on the given connection.
class PgBlocks final : public PositionBlocks {
public:
    // Holds a reference, so the connection must outlive this object.
    explicit PgBlocks(PgConnection &db)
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
    // Runs a lookup bound to device and ms and reads one StoredBlock from its first row.
    bool neighbour(const char *sql, int device, std::int64_t ms, std::optional<StoredBlock> *out);

    PgConnection &m_db;
};

} // namespace kestrava
