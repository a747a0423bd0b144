#include "core/position_blocks.h"

#include <sqlite3.h>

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

Statement &ready(Statement &s, sqlite3 *db, const char *sql)
{
    if (!s.ok())
        s = Statement(db, sql);
    else
        s.reset();
    return s;
}

struct Reset {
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

void appendBlob(const void *data, int bytes, std::vector<Position> &out)
{
    const std::size_t n = static_cast<std::size_t>(bytes) / sizeof(Position);
    const std::size_t at = out.size();
    out.resize(at + n);
    if (n > 0)
        std::memcpy(out.data() + at, data, n * sizeof(Position));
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
    for (std::size_t at = 0; at < n; at += kBlockPositions) {
        const std::size_t count = std::min(kBlockPositions, n - at);
        m_stored.assign(p + at, p + at + count);
        for (Position &stored : m_stored)
            clearPadding(stored);
        Statement &s =
            ready(m_insert, m_db,
                  "INSERT INTO position_blocks(device, first_ms, last_ms, count, data) VALUES(?1, ?2, ?3, ?4, ?5)");
        const Reset r(s);
        if (!s.ok())
            return false;
        s.bind(1, device)
            .bind(2, p[at].timeMs)
            .bind(3, p[at + count - 1].timeMs)
            .bind(4, static_cast<std::int64_t>(count));
        sqlite3_bind_blob(s.get(), 5, m_stored.data(), static_cast<int>(count * sizeof(Position)), SQLITE_STATIC);
        if (s.step() != SQLITE_DONE)
            return false;
    }
    return true;
}

// The stored blocks a sorted run [first, last] is merged with, in time order:
// those it overlaps, and a part-filled block just before or after it, so that
// blocks fill up whatever order the positions come in.
bool PositionBlocks::blocksToMerge(int device, std::int64_t first, std::int64_t last, std::vector<std::int64_t> *ids)
{
    const auto full = static_cast<std::int64_t>(kBlockPositions);
    {
        Statement &s = ready(m_before, m_db,
                             "SELECT rowid, last_ms, count FROM position_blocks WHERE device = ?1 AND first_ms < ?2 "
                             "ORDER BY first_ms DESC LIMIT 1");
        const Reset r(s);
        if (!s.ok())
            return false;
        const int rc = s.bind(1, device).bind(2, first).step();
        if (rc == SQLITE_ROW && (s.int64(1) >= first || s.int64(2) < full))
            ids->push_back(s.int64(0));
        else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return false;
    }
    {
        Statement &s = ready(m_within, m_db,
                             "SELECT rowid FROM position_blocks WHERE device = ?1 AND first_ms >= ?2 AND first_ms <= "
                             "?3 ORDER BY first_ms");
        const Reset r(s);
        if (!s.ok())
            return false;
        s.bind(1, device).bind(2, first).bind(3, last);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW)
            ids->push_back(s.int64(0));
        if (rc != SQLITE_DONE)
            return false;
    }
    Statement &s =
        ready(m_after, m_db,
              "SELECT rowid, count FROM position_blocks WHERE device = ?1 AND first_ms > ?2 ORDER BY first_ms LIMIT 1");
    const Reset r(s);
    if (!s.ok())
        return false;
    const int rc = s.bind(1, device).bind(2, last).step();
    if (rc == SQLITE_ROW && s.int64(1) < full)
        ids->push_back(s.int64(0));
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool PositionBlocks::loadBlock(std::int64_t id, std::vector<Position> *out)
{
    out->clear();
    {
        Statement &s = ready(m_load, m_db, "SELECT data FROM position_blocks WHERE rowid = ?1");
        const Reset r(s);
        if (!s.ok() || s.bind(1, id).step() != SQLITE_ROW)
            return false;
        appendBlob(sqlite3_column_blob(s.get(), 0), sqlite3_column_bytes(s.get(), 0), *out);
    }
    Statement &d = ready(m_remove, m_db, "DELETE FROM position_blocks WHERE rowid = ?1");
    const Reset r(d);
    return d.ok() && d.bind(1, id).step() == SQLITE_DONE;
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
        if (!loadBlock(id, &stored))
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
    Statement &s = ready(
        m_range, m_db,
        "SELECT data FROM position_blocks WHERE device = ?1 AND last_ms >= ?2 AND first_ms <= ?3 ORDER BY first_ms");
    const Reset r(s);
    if (!s.ok())
        return false;
    s.bind(1, device).bind(2, fromMs).bind(3, toMs);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        const auto *p = static_cast<const Position *>(sqlite3_column_blob(s.get(), 0));
        const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)) / sizeof(Position);
        if (!p)
            continue;
        // Only the first and last blocks of the period need trimming.
        Position key;
        key.timeMs = fromMs;
        const Position *b = std::lower_bound(p, p + n, key, before);
        key.timeMs = toMs;
        const Position *e = std::upper_bound(b, p + n, key, before);
        out.insert(out.end(), b, e);
    }
    return rc == SQLITE_DONE;
}

} // namespace kestrava
