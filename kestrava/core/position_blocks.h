// Positions stored as blocks: each row of position_blocks holds up to
// kBlockPositions positions of one device, in time order, as packed records
// (the Position layout, little-endian). Blocks of a device never overlap in
// time, so a period is read with a few BLOB copies instead of a row per fix,
// and an import appends whole blocks.
#pragma once

#include "position.h"
#include "sqlite_statement.h"

#include <cstdint>
#include <vector>

namespace kestrava {

class PositionBlocks {
public:
    static constexpr std::size_t kBlockPositions = 4096;

    explicit PositionBlocks(sqlite3* db) : db_(db) {}

    // Buffers; whole blocks go to the database as they fill and on flush().
    // A position at a time already stored for the device replaces it.
    bool add(int device, const Position& p);
    bool flush();
    void discard() { pending_.clear(); }

    bool read(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position>& out);

private:
    bool store(int device, std::vector<Position>& sorted);
    bool insertBlocks(int device, const Position* p, std::size_t n);

    sqlite3* db_;
    int pendingDevice_ = 0;
    std::vector<Position> pending_;
    Statement overlapping_;
    Statement insert_;
    Statement remove_;
    Statement range_;
};

} // namespace kestrava
