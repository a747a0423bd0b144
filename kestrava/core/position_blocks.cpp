#include "position_blocks.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace kestrava {

static_assert(std::endian::native == std::endian::little, "blocks are stored little-endian");
static_assert(std::is_trivially_copyable_v<Position> && sizeof(Position) == 64, "the stored record layout is Position's");

namespace {

bool before(const Position& a, const Position& b) { return a.timeMs < b.timeMs; }

Statement& ready(Statement& s, sqlite3* db, const char* sql)
{
    if (!s.ok())
        s = Statement(db, sql);
    else
        s.reset();
    return s;
}

struct Reset {
    explicit Reset(Statement& s) : s(s) {}
    ~Reset()
    {
        if (s.ok())
            sqlite3_reset(s.get());
    }
    Statement& s;
};

void appendBlob(const void* data, int bytes, std::vector<Position>& out)
{
    const std::size_t n = static_cast<std::size_t>(bytes) / sizeof(Position);
    const std::size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, data, n * sizeof(Position));
}

} // namespace

bool PositionBlocks::add(int device, const Position& p)
{
    // A new device or a step back in time closes the current run.
    if (!pending_.empty() && (device != pendingDevice_ || p.timeMs <= pending_.back().timeMs))
        if (!flush())
            return false;
    pendingDevice_ = device;
    pending_.push_back(p);
    return pending_.size() < kBlockPositions || flush();
}

bool PositionBlocks::flush()
{
    if (pending_.empty())
        return true;
    const bool ok = store(pendingDevice_, pending_);
    pending_.clear();
    return ok;
}

bool PositionBlocks::insertBlocks(int device, const Position* p, std::size_t n)
{
    for (std::size_t at = 0; at < n; at += kBlockPositions) {
        const std::size_t count = std::min(kBlockPositions, n - at);
        Statement& s = ready(insert_, db_,
            "INSERT INTO position_blocks(device, first_ms, last_ms, count, data) VALUES(?1, ?2, ?3, ?4, ?5)");
        const Reset r(s);
        if (!s.ok())
            return false;
        s.bind(1, device).bind(2, p[at].timeMs).bind(3, p[at + count - 1].timeMs).bind(4, static_cast<std::int64_t>(count));
        sqlite3_bind_blob(s.get(), 5, p + at, static_cast<int>(count * sizeof(Position)), SQLITE_STATIC);
        if (s.step() != SQLITE_DONE)
            return false;
    }
    return true;
}

bool PositionBlocks::store(int device, std::vector<Position>& sorted)
{
    const std::int64_t first = sorted.front().timeMs;
    const std::int64_t last = sorted.back().timeMs;
    std::vector<Position> existing;
    std::vector<std::int64_t> ids;
    {
        Statement& s = ready(overlapping_, db_,
            "SELECT rowid, data FROM position_blocks WHERE device = ?1 AND first_ms <= ?3 AND last_ms >= ?2 ORDER BY first_ms");
        const Reset r(s);
        if (!s.ok())
            return false;
        s.bind(1, device).bind(2, first).bind(3, last);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            ids.push_back(s.int64(0));
            appendBlob(sqlite3_column_blob(s.get(), 1), sqlite3_column_bytes(s.get(), 1), existing);
        }
        if (rc != SQLITE_DONE)
            return false;
    }
    if (ids.empty())
        return insertBlocks(device, sorted.data(), sorted.size()); // the usual case: new times only

    // Merge; the new position wins where both have the same time.
    std::vector<Position> merged;
    merged.reserve(existing.size() + sorted.size());
    std::size_t i = 0, j = 0;
    while (i < existing.size() || j < sorted.size()) {
        if (j == sorted.size() || (i < existing.size() && before(existing[i], sorted[j]))) {
            merged.push_back(existing[i++]);
        } else {
            if (i < existing.size() && existing[i].timeMs == sorted[j].timeMs)
                ++i;
            merged.push_back(sorted[j++]);
        }
    }
    for (const std::int64_t id : ids) {
        Statement& s = ready(remove_, db_, "DELETE FROM position_blocks WHERE rowid = ?1");
        const Reset r(s);
        if (!s.ok() || s.bind(1, id).step() != SQLITE_DONE)
            return false;
    }
    return insertBlocks(device, merged.data(), merged.size());
}

bool PositionBlocks::read(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position>& out)
{
    Statement& s = ready(range_, db_,
        "SELECT data FROM position_blocks WHERE device = ?1 AND last_ms >= ?2 AND first_ms <= ?3 ORDER BY first_ms");
    const Reset r(s);
    if (!s.ok())
        return false;
    s.bind(1, device).bind(2, fromMs).bind(3, toMs);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        const auto* p = static_cast<const Position*>(sqlite3_column_blob(s.get(), 0));
        const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 0)) / sizeof(Position);
        if (!p)
            continue;
        // Only the first and last blocks of the period need trimming.
        Position key;
        key.timeMs = fromMs;
        const Position* b = std::lower_bound(p, p + n, key, before);
        key.timeMs = toMs;
        const Position* e = std::upper_bound(b, p + n, key, before);
        out.insert(out.end(), b, e);
    }
    return rc == SQLITE_DONE;
}

} // namespace kestrava
