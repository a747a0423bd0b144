#include "core/position_blocks.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kestrava {

static_assert(std::endian::native == std::endian::little, "blocks are stored little-endian");
static_assert(std::is_trivially_copyable_v<Position> && sizeof(Position) == 64,
              "the stored record layout is Position's");

namespace {

bool before(const Position &a, const Position &b)
{
    return a.timeMs < b.timeMs;
}

// Sorts by time; of positions at one time the last given stays. Files in
// time order, or in reverse, skip the sort.
std::int64_t sortKeepingLast(std::vector<Position> &v)
{
    bool reversed = false;
    if (std::is_sorted(v.begin(), v.end(), before)) {
    } else if (std::is_sorted(v.rbegin(), v.rend(), before)) {
        std::reverse(v.begin(), v.end());
        reversed = true; // of positions at one time the last given now comes first
    } else {
        std::stable_sort(v.begin(), v.end(), before);
    }
    std::size_t w = 0;
    for (std::size_t r = 0; r < v.size(); ++r) {
        const bool sameAsNext = r + 1 < v.size() && v[r + 1].timeMs == v[r].timeMs;
        const bool sameAsPrevious = r > 0 && v[r - 1].timeMs == v[r].timeMs;
        if (reversed ? sameAsPrevious : sameAsNext)
            continue;
        v[w++] = v[r];
    }
    const auto dropped = static_cast<std::int64_t>(v.size() - w);
    v.resize(w);
    return dropped;
}

} // namespace

bool PositionBlocks::add(int device, const Position &p)
{
    if (!m_pending.empty() && device != m_pendingDevice && !flush())
        return false;
    if (m_pending.capacity() == 0)
        m_pending.reserve(kChunkPositions);
    m_pendingDevice = device;
    m_pending.push_back(p);
    return m_pending.size() < kChunkPositions || flush();
}

bool PositionBlocks::flush()
{
    if (m_pending.empty())
        return true;
    const bool ok = store(m_pendingDevice, m_pending);
    m_pending.clear();
    return ok;
}

namespace {

// The bytes after the small fields are padding, whatever the copies before
// left there: zeroed in what is stored, so that no process memory reaches
// the file and identical imports give identical files.
void clearPadding(Position &p)
{
    auto *bytes = reinterpret_cast<unsigned char *>(&p);
    constexpr std::size_t afterGsm = offsetof(Position, gsm) + sizeof(Position::gsm);
    constexpr std::size_t afterInputs = offsetof(Position, inputs) + sizeof(Position::inputs);
    std::memset(bytes + afterGsm, 0, offsetof(Position, inputs) - afterGsm);
    std::memset(bytes + afterInputs, 0, sizeof(Position) - afterInputs);
}

} // namespace

bool PositionBlocks::insertBlocks(int device, const Position *p, std::size_t n)
{
    // Every backend stores what is given here, padding zeroed first.
    for (std::size_t at = 0; at < n; at += kBlockPositions) {
        const std::size_t count = std::min(kBlockPositions, n - at);
        m_stored.assign(p + at, p + at + count);
        for (Position &stored : m_stored)
            clearPadding(stored);
        if (!insertBlock(device, m_stored.data(), count))
            return false;
    }
    return true;
}

// The stored blocks a sorted run [first, last] is merged with, in time order:
// those it overlaps, and a part-filled block just before or after it, so that
// blocks fill up whatever order the positions come in.
bool PositionBlocks::blocksToMerge(int device, std::int64_t first, std::int64_t last, std::vector<std::int64_t> *ids)
{
    const std::int64_t full = m_mergeBelow;
    std::optional<StoredBlock> b;
    if (!blockBefore(device, first, &b))
        return false;
    if (b && (b->lastMs >= first || b->count < full))
        ids->push_back(b->id);
    if (!blocksStartingIn(device, first, last, ids) || !blockAfter(device, last, &b))
        return false;
    if (b && b->count < full)
        ids->push_back(b->id);
    return true;
}

bool PositionBlocks::store(int device, std::vector<Position> &chunk)
{
    m_counts.repeated += sortKeepingLast(chunk);
    std::vector<std::int64_t> ids;
    if (!blocksToMerge(device, chunk.front().timeMs, chunk.back().timeMs, &ids))
        return false;
    if (ids.empty()) {
        m_counts.added += static_cast<std::int64_t>(chunk.size());
        return insertBlocks(device, chunk.data(), chunk.size()); // the usual case: new times only
    }

    // A streaming merge, one stored block at a time: memory stays at the
    // chunk plus two blocks whatever the stored range. The new position wins
    // where both have the same time.
    std::vector<Position> out;
    out.reserve(kBlockPositions);
    auto put = [&](const Position &p) {
        out.push_back(p);
        if (out.size() < kBlockPositions)
            return true;
        const bool ok = insertBlocks(device, out.data(), out.size());
        out.clear();
        return ok;
    };
    std::vector<Position> stored;
    std::size_t j = 0;
    for (const std::int64_t id : ids) {
        if (!takeBlock(id, &stored))
            return false;
        for (std::size_t i = 0; i < stored.size();) {
            if (j < chunk.size() && chunk[j].timeMs <= stored[i].timeMs) {
                if (chunk[j].timeMs == stored[i].timeMs) {
                    ++m_counts.replaced;
                    ++i;
                } else {
                    ++m_counts.added;
                }
                if (!put(chunk[j++]))
                    return false;
            } else if (!put(stored[i++])) {
                return false;
            }
        }
    }
    m_counts.added += static_cast<std::int64_t>(chunk.size() - j);
    for (; j < chunk.size(); ++j)
        if (!put(chunk[j]))
            return false;
    return out.empty() || insertBlocks(device, out.data(), out.size());
}

bool PositionBlocks::read(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position> &out)
{
    return readBlocks(device, fromMs, toMs, [&](const void *data, std::size_t bytes) {
        const std::size_t n = bytes / sizeof(Position);
        if (n == 0)
            return;
        // Copied as bytes: a backend's buffer need not be aligned for Position.
        const std::size_t at = out.size();
        out.resize(at + n);
        std::memcpy(static_cast<void *>(out.data() + at), data, n * sizeof(Position));
        // Only the first and last blocks of the period need trimming.
        Position key;
        key.timeMs = toMs;
        out.erase(std::upper_bound(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), key, before), out.end());
        key.timeMs = fromMs;
        const auto first = out.begin() + static_cast<std::ptrdiff_t>(at);
        out.erase(first, std::lower_bound(first, out.end(), key, before));
    });
}

} // namespace kestrava
