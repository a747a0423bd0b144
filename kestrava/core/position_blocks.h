// Positions stored as blocks: each row of position_blocks holds up to
// kBlockPositions positions of one device, in time order, as packed records
// (the Position layout, little-endian). Blocks of a device never overlap in
// time, so a period is read with a few BLOB copies instead of a row per fix,
// and an import appends whole blocks.
#pragma once

#include "core/position.h"
#include "core/sqlite_statement.h"

#include <cstdint>
#include <vector>

namespace kestrava {

class PositionBlocks {
public:
    static constexpr std::size_t kBlockPositions = 4096;
    // Positions buffered before they are sorted and merged into the stored
    // blocks: the import's memory bound (kChunkPositions * 64 bytes).
    static constexpr std::size_t kChunkPositions = 16 * kBlockPositions;

    // What the writes since the last resetCounts() did to the store.
    struct Counts {
        std::int64_t added = 0; // at a time not stored before
        std::int64_t replaced = 0; // at a time already stored (an earlier import, or far back in the same run)
        std::int64_t repeated = 0; // a time given again within one chunk: the later position kept
    };

    explicit PositionBlocks(sqlite3 *db)
        : m_db(db)
    {
    }

    // Buffers in any time order; the buffer is merged into the stored blocks
    // as it fills and on flush(). A position at a time already stored for
    // the device replaces it; of two positions at one time the later wins.
    bool add(int device, const Position &p);
    bool flush();
    void discard() { m_pending.clear(); }

    const Counts &counts() const { return m_counts; }
    void resetCounts() { m_counts = Counts(); }

    bool read(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position> &out);

private:
    bool store(int device, std::vector<Position> &chunk);
    bool blocksToMerge(int device, std::int64_t first, std::int64_t last, std::vector<std::int64_t> *ids);
    bool loadBlock(std::int64_t id, std::vector<Position> *out);
    bool insertBlocks(int device, const Position *p, std::size_t n);

    sqlite3 *m_db;
    int m_pendingDevice = 0;
    std::vector<Position> m_pending;
    Counts m_counts;
    Statement m_before;
    Statement m_within;
    Statement m_after;
    Statement m_load;
    Statement m_insert;
    std::vector<Position> m_stored; // one block as written, padding zeroed
    Statement m_remove;
    Statement m_range;
};

} // namespace kestrava
