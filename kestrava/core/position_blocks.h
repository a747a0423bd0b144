// Positions stored as blocks: each row of position_blocks holds up to
// kBlockPositions positions of one device, in time order, as packed records
// (the Position layout, little-endian). Blocks of a device never overlap in
// time, so a period is read with a few BLOB copies instead of a row per fix,
// and an import appends whole blocks. The merge and repeat rules live here;
// each backend supplies the few statements on its block table.
#pragma once

#include "core/position.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

    PositionBlocks() = default;
    virtual ~PositionBlocks() = default;
    PositionBlocks(const PositionBlocks &) = delete;
    PositionBlocks &operator=(const PositionBlocks &) = delete;

    // Buffers in any time order; the buffer is merged into the stored blocks
    // as it fills and on flush(). A position at a time already stored for
    // the device replaces it; of two positions at one time the later wins.
    bool add(int device, const Position &p);
    bool flush();
    void discard() { m_pending.clear(); }

    // A part-filled neighbour block is merged with only while it holds fewer
    // than n positions (default: a whole block).
    void setPartBlockMergeLimit(std::size_t n) { m_mergeBelow = static_cast<std::int64_t>(n); }

    const Counts &counts() const { return m_counts; }
    void resetCounts() { m_counts = Counts(); }

    bool read(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position> &out);

protected:
    struct StoredBlock {
        std::int64_t id = 0;
        std::int64_t lastMs = 0;
        std::int64_t count = 0;
    };
    // The block of device starting last before firstMs / first after lastMs.
    virtual bool blockBefore(int device, std::int64_t firstMs, std::optional<StoredBlock> *out) = 0;
    virtual bool blockAfter(int device, std::int64_t lastMs, std::optional<StoredBlock> *out) = 0;
    // The blocks starting within [firstMs, lastMs], in time order.
    virtual bool blocksStartingIn(int device, std::int64_t firstMs, std::int64_t lastMs,
                                  std::vector<std::int64_t> *ids) = 0;
    // Replaces *out with the block's positions and deletes the block.
    virtual bool takeBlock(std::int64_t id, std::vector<Position> *out) = 0;
    // Stores n (1..kBlockPositions) positions in time order as one block.
    virtual bool insertBlock(int device, const Position *p, std::size_t n) = 0;
    // Calls visit with each stored block that overlaps [fromMs, toMs], in time
    // order, as its packed records; a range scan on (device, first_ms).
    using BlockVisitor = std::function<void(const void *data, std::size_t bytes)>;
    virtual bool readBlocks(int device, std::int64_t fromMs, std::int64_t toMs, const BlockVisitor &visit) = 0;

private:
    bool store(int device, std::vector<Position> &chunk);
    bool blocksToMerge(int device, std::int64_t first, std::int64_t last, std::vector<std::int64_t> *ids);
    bool insertBlocks(int device, const Position *p, std::size_t n);

    int m_pendingDevice = 0;
    std::vector<Position> m_pending;
    Counts m_counts;
    std::int64_t m_mergeBelow = kBlockPositions;
    std::vector<Position> m_stored; // one block as written, padding zeroed
};

} // namespace kestrava
