/*
 * Keeps groups, vehicles, parameters, revision counters and position blocks in one SQLite file.
 * open() creates the file readable by its owner only, switches a writable store to WAL, and runs
 * the schema steps up to kSchemaVersion in one transaction. It then hands positions to a
 * SqliteBlocks on the same connection. Queries use a cache of prepared statements indexed by Slot,
 * and a ResetGuard releases each one. Every change to lists, parameters or positions bumps a named
 * counter in revisions, which other processes read as a fingerprint.
 */
#include "core/sqlite_store.h"

#include "core/sqlite_blocks.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace kestrava {

namespace {

// Each step takes the schema from version i to i + 1. Version 1 is the
// layout of stores made before the schema had a version of its own.
const char *const kSchemaSteps[] = {
    R"sql(
CREATE TABLE IF NOT EXISTS groups(
    id INTEGER PRIMARY KEY,
    file_id TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    contacts TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS vehicles(
    device INTEGER PRIMARY KEY,
    group_id INTEGER NOT NULL REFERENCES groups(id),
    model TEXT NOT NULL DEFAULT '',
    number TEXT NOT NULL DEFAULT '',
    route TEXT NOT NULL DEFAULT '',
    drivers TEXT NOT NULL DEFAULT '',
    alias TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    checkpoints_file TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS vehicles_by_group ON vehicles(group_id, device);
CREATE TABLE IF NOT EXISTS position_blocks(
    device INTEGER NOT NULL,
    first_ms INTEGER NOT NULL,
    last_ms INTEGER NOT NULL,
    count INTEGER NOT NULL,
    data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS position_blocks_by_time ON position_blocks(device, first_ms);
CREATE TABLE IF NOT EXISTS parameters(name TEXT PRIMARY KEY, value REAL NOT NULL);
CREATE TABLE IF NOT EXISTS revisions(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
)sql",
    "CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);",
    // Live intake: the text ids phones and trackers send positions under.
    R"sql(CREATE TABLE IF NOT EXISTS trackers(tracker_id TEXT PRIMARY KEY,
    device INTEGER NOT NULL UNIQUE REFERENCES vehicles(device));)sql",
};
// With three steps, kSchemaVersion is 3, so a store at version 1 runs only steps 1 and 2.
static_assert(std::size(kSchemaSteps) == Store::kSchemaVersion);

// Index into m_cache; each value names one query that is kept prepared.
enum Slot {
    GroupCount,
    GroupAt,
    GroupByFileId,
    VehicleCount,
    VehicleAt,
    VehicleByDevice,
    AddGroup,
    AddVehicle,
    Parameters,
    SetParameter,
    DataVersion,
    Revision,
    BumpRevision,
    SetRevision,
    PositionSpan
};

// A statement left on a row would keep its read transaction, and with it an
// old snapshot of the database: every use ends with a reset.
struct ResetGuard {
    // Holds a reference, so the statement must outlive the guard.
    explicit ResetGuard(Statement &s)
        : s(s)
    {
    }
    ~ResetGuard()
    {
        if (s.ok())
            sqlite3_reset(s.get());
    }
    Statement &s;
};

// The column order must match the SELECTs in groupAt and groupByFileId.
GroupRecord readGroup(const Statement &s)
{
    return {s.int64(0), s.text(1), s.text(2), s.text(3), s.text(4)};
}

// The column order must match the SELECTs in vehicleAt and vehicleByDevice.
VehicleRecord readVehicle(const Statement &s)
{
    return {static_cast<int>(s.int64(0)),
            s.int64(1),
            s.text(2),
            s.text(3),
            s.text(4),
            s.text(5),
            s.text(6),
            s.text(7),
            s.text(8)};
}

} // namespace

SqliteStore::~SqliteStore()
{
    // The blocks and cached statements are finalized first, because sqlite3_close refuses to close
    // a connection that still has unfinalized statements.
    m_blocks.reset();
    for (auto &s : m_cache)
        s = Statement();
    if (m_db)
        sqlite3_close(m_db);
}

namespace {

// Where the fleet drove is private: a new database is readable by its owner only.
bool createPrivateFile(const QString &path, QString *error)
{
    // An existing file is left as it is, permissions included.
    const QFileInfo info(path);
    if (info.exists())
        return true;
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir()) {
        if (error)
            *error = QStringLiteral("cannot create database %1: folder %2 does not exist").arg(path, folder.filePath());
        return false;
    }
    // O_EXCL with mode 0600 creates the file for its owner only. EEXIST means another process
    // created it after the exists() check, and that is accepted.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
        if (error)
            *error =
                QStringLiteral("cannot create database %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (fd >= 0)
        ::close(fd);
    return true;
}

} // namespace

bool SqliteStore::open(const QString &path, Mode mode, QString *error)
{
    // A read-only open never creates the file.
    if (mode == Mode::ReadWrite && !createPrivateFile(path, error))
        return false;
    const int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // With NOMUTEX, the connection must not be used from two threads at once.
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("cannot open database %1: %2").arg(path, lastError());
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here.
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Makes a statement wait on a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(m_db, kDefaultBusyTimeoutMs);
    if (mode == Mode::ReadWrite) {
        // WAL: readers (trip computations) are never blocked by an import.
        if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL")) {
            if (error)
                *error = QStringLiteral("cannot prepare database %1: %2").arg(path, lastError());
            return false;
        }
        if (!migrate(path, error))
            return false;
    } else if (!checkReadable(this, path, schemaVersion(), error)) {
        return false;
    }
    // Foreign keys are a per-connection setting, so they are switched on at every open.
    exec("PRAGMA foreign_keys=ON");
    // Created only after the schema exists, so position_blocks is present.
    m_blocks = std::make_unique<SqliteBlocks>(m_db);
    return true;
}

QString SqliteStore::lastError() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("not open");
}

bool SqliteStore::lastErrorIsBusy() const
{
    // Masking keeps the primary code, so extended busy or locked codes still count as busy.
    const int code = m_db ? sqlite3_errcode(m_db) & 0xff : SQLITE_OK;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

void SqliteStore::setBusyTimeout(int ms)
{
    if (m_db)
        sqlite3_busy_timeout(m_db, ms);
}

bool SqliteStore::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Returns the recorded version, or 1 for a store that has groups but no schema_version table. It
// returns 0 for an empty database, and -1 when schema_version exists but is empty or can't be
// read.
int SqliteStore::schemaVersion()
{
    auto exists = [this](const char *table) {
        Statement s(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        return s.ok() && s.bind(1, QString::fromLatin1(table)).step() == SQLITE_ROW;
    };
    if (exists("schema_version")) {
        Statement s(m_db, "SELECT max(version) FROM schema_version");
        return s.ok() && s.step() == SQLITE_ROW && !s.isNull(0) ? static_cast<int>(s.int64(0)) : -1;
    }
    return exists("groups") ? 1 : 0;
}

bool SqliteStore::migrate(const QString &path, QString *error)
{
    // An up-to-date store is opened without the write lock, which an import may hold.
    if (schemaVersion() == kSchemaVersion)
        return true;
    // All steps in one transaction: a store is at one version or the next, never between.
    Transaction transaction(*this);
    // Read again inside the transaction. The value is -1 when the transaction could not start,
    // which makes ok false below.
    const int version = transaction.active() ? schemaVersion() : -1;
    if (version > kSchemaVersion) {
        if (error)
            *error = newerSchemaError(path, version);
        return false;
    }
    bool ok = version >= 0;
    // Version 1 runs kSchemaSteps[1] and [2], and version 0 runs all three; each step uses CREATE
    // ... IF NOT EXISTS.
    for (int v = std::max(version, 0); ok && v < kSchemaVersion; ++v)
        ok = exec(kSchemaSteps[v]);
    if (ok && version < kSchemaVersion) {
        // The table keeps one row, which is rewritten with the new version.
        Statement s(m_db, "DELETE FROM schema_version");
        Statement i(m_db, "INSERT INTO schema_version(version) VALUES(?1)");
        ok = s.ok() && s.step() == SQLITE_DONE && i.ok() && i.bind(1, kSchemaVersion).step() == SQLITE_DONE;
    }
    if (!ok || !transaction.commit()) {
        if (error)
            *error = QStringLiteral("cannot prepare database %1: %2").arg(path, lastError());
        return false;
    }
    // Only a database that held no tables counts as new.
    setNew(version == 0);
    return true;
}

bool SqliteStore::beginTransaction()
{
    // IMMEDIATE takes the write lock at BEGIN, so a busy store fails here rather than at a later
    // write.
    return exec("BEGIN IMMEDIATE");
}

bool SqliteStore::commitTransaction()
{
    // Buffered positions are flushed inside the transaction before COMMIT; a failed flush skips
    // the commit.
    return (!m_blocks || m_blocks->flush()) && exec("COMMIT");
}

void SqliteStore::rollbackTransaction()
{
    // Buffered positions are dropped so that they can't be written into a later transaction.
    if (m_blocks)
        m_blocks->discard();
    // A failed COMMIT may have ended the transaction already.
    if (m_db && !sqlite3_get_autocommit(m_db))
        exec("ROLLBACK");
}

// Prepares the statement for slot on first use; later calls reset it and clear its bindings.
Statement &SqliteStore::prepared(int slot, const char *sql)
{
    Statement &s = m_cache[slot];
    if (!s.ok())
        s = Statement(m_db, sql);
    else
        s.reset();
    return s;
}

int SqliteStore::groupCount()
{
    Statement &s = prepared(GroupCount, "SELECT count(*) FROM groups");
    const ResetGuard sGuard(s);
    return s.ok() && s.step() == SQLITE_ROW ? static_cast<int>(s.int64(0)) : 0;
}

// The index is 1-based, so index1 1 maps to OFFSET 0, the group with the smallest id. An index
// below 1 or past the end gives nullopt.
std::optional<GroupRecord> SqliteStore::groupAt(int index1)
{
    if (index1 < 1)
        return std::nullopt;
    Statement &s =
        prepared(GroupAt, "SELECT id, file_id, name, address, contacts FROM groups ORDER BY id LIMIT 1 OFFSET ?1");
    const ResetGuard sGuard(s);
    if (!s.ok() || s.bind(1, index1 - 1).step() != SQLITE_ROW)
        return std::nullopt;
    return readGroup(s);
}

std::optional<GroupRecord> SqliteStore::groupByFileId(const QString &fileId)
{
    Statement &s =
        prepared(GroupByFileId, "SELECT id, file_id, name, address, contacts FROM groups WHERE file_id = ?1");
    const ResetGuard sGuard(s);
    if (!s.ok() || s.bind(1, fileId).step() != SQLITE_ROW)
        return std::nullopt;
    return readGroup(s);
}

int SqliteStore::vehicleCount(std::int64_t groupId)
{
    Statement &s = prepared(VehicleCount, "SELECT count(*) FROM vehicles WHERE group_id = ?1");
    const ResetGuard sGuard(s);
    return s.ok() && s.bind(1, groupId).step() == SQLITE_ROW ? static_cast<int>(s.int64(0)) : 0;
}

// Also 1-based, over the group's vehicles in device order.
std::optional<VehicleRecord> SqliteStore::vehicleAt(std::int64_t groupId, int index1)
{
    if (index1 < 1)
        return std::nullopt;
    Statement &s = prepared(VehicleAt,
                            "SELECT device, group_id, model, number, route, drivers, alias, phone, checkpoints_file "
                            "FROM vehicles WHERE group_id = ?1 ORDER BY device LIMIT 1 OFFSET ?2");
    const ResetGuard sGuard(s);
    if (!s.ok() || s.bind(1, groupId).bind(2, index1 - 1).step() != SQLITE_ROW)
        return std::nullopt;
    return readVehicle(s);
}

std::optional<VehicleRecord> SqliteStore::vehicleByDevice(int device)
{
    Statement &s = prepared(VehicleByDevice,
                            "SELECT device, group_id, model, number, route, drivers, alias, phone, checkpoints_file "
                            "FROM vehicles WHERE device = ?1");
    const ResetGuard sGuard(s);
    if (!s.ok() || s.bind(1, device).step() != SQLITE_ROW)
        return std::nullopt;
    return readVehicle(s);
}

// Creates the counter at 1, or adds 1 to an existing one.
bool SqliteStore::bumpRevision(const QString &name)
{
    // Other processes poll these counters to learn what changed.
    Statement &r =
        prepared(BumpRevision,
                 "INSERT INTO revisions(name, value) VALUES(?1, 1) ON CONFLICT(name) DO UPDATE SET value = value + 1");
    const ResetGuard rGuard(r);
    return r.bind(1, name).step() == SQLITE_DONE;
}

bool SqliteStore::addGroup(const GroupRecord &g, QString *error)
{
    Statement &s = prepared(AddGroup, "INSERT INTO groups(file_id, name, address, contacts) VALUES(?1, ?2, ?3, ?4)");
    const ResetGuard sGuard(s);
    if (!s.ok() || s.bind(1, g.fileId).bind(2, g.name).bind(3, g.address).bind(4, g.contacts).step() != SQLITE_DONE) {
        if (error)
            *error = QStringLiteral("cannot add group '%1': %2").arg(g.fileId, lastError());
        return false;
    }
    // Reached only after a successful insert.
    bumpRevision(QStringLiteral("lists"));
    return true;
}

bool SqliteStore::addVehicle(const VehicleRecord &v, QString *error)
{
    Statement &s = prepared(
        AddVehicle,
        "INSERT INTO vehicles(device, group_id, model, number, route, drivers, alias, phone, checkpoints_file) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    const ResetGuard sGuard(s);
    if (!s.ok() ||
        s.bind(1, v.device)
                .bind(2, v.groupId)
                .bind(3, v.model)
                .bind(4, v.number)
                .bind(5, v.route)
                .bind(6, v.drivers)
                .bind(7, v.alias)
                .bind(8, v.phone)
                .bind(9, v.checkpointsFile)
                .step() != SQLITE_DONE) {
        if (error)
            *error = QStringLiteral("cannot add vehicle %1: %2").arg(v.device).arg(lastError());
        return false;
    }
    bumpRevision(QStringLiteral("lists"));
    return true;
}

// Positions go through the block buffer, not through an insert per row.
bool SqliteStore::insertPosition(int device, const Position &p)
{
    if (!m_blocks)
        return false;
    if (!m_blocks->add(device, p))
        return false;
    // Outside a transaction nothing waits for a commit: write at once.
    return !sqlite3_get_autocommit(m_db) || m_blocks->flush();
}

// Bumps "positions" and stores the device number under "positions_device". A reader then sees both
// that positions changed and which device changed last.
bool SqliteStore::notePositionsChanged(int device)
{
    if (!bumpRevision(QStringLiteral("positions")))
        return false;
    Statement &d = prepared(
        SetRevision, "INSERT INTO revisions(name, value) VALUES(?1, ?2) ON CONFLICT(name) DO UPDATE SET value = ?2");
    const ResetGuard dGuard(d);
    return d.bind(1, QStringLiteral("positions_device")).bind(2, device).step() == SQLITE_DONE;
}

int SqliteStore::lastChangedDevice()
{
    // Gives 0 when no device has ever been noted.
    return static_cast<int>(revision(QStringLiteral("positions_device")));
}

const PositionBlocks::Counts &SqliteStore::positionCounts() const
{
    // Returned while no connection is open, so callers always get a valid reference.
    static const PositionBlocks::Counts none;
    return m_blocks ? m_blocks->counts() : none;
}

void SqliteStore::resetPositionCounts()
{
    if (m_blocks)
        m_blocks->resetCounts();
}

bool SqliteStore::readPositions(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position> &out)
{
    return m_blocks && m_blocks->read(device, fromMs, toMs, out);
}

std::optional<std::pair<std::int64_t, std::int64_t>> SqliteStore::positionSpan(int device)
{
    Statement &s = prepared(PositionSpan, "SELECT min(first_ms), max(last_ms) FROM position_blocks WHERE device = ?1");
    const ResetGuard sGuard(s);
    // An aggregate always returns one row. When the device has no blocks, min is NULL, which gives
    // nullopt.
    if (!s.ok() || s.bind(1, device).step() != SQLITE_ROW || s.isNull(0))
        return std::nullopt;
    return std::pair(s.int64(0), s.int64(1));
}

std::map<QString, double> SqliteStore::parameters()
{
    std::map<QString, double> out;
    Statement &s = prepared(Parameters, "SELECT name, value FROM parameters");
    const ResetGuard sGuard(s);
    // name is the primary key, so no name appears twice.
    while (s.ok() && s.step() == SQLITE_ROW)
        out[s.text(0)] = s.real(1);
    return out;
}

bool SqliteStore::setParameter(const QString &name, double value)
{
    Statement &s = prepared(
        SetParameter, "INSERT INTO parameters(name, value) VALUES(?1, ?2) ON CONFLICT(name) DO UPDATE SET value = ?2");
    const ResetGuard sGuard(s);
    if (!s.ok() || s.bind(1, name).bind(2, value).step() != SQLITE_DONE)
        return false;
    // The counter moves only after the value has been stored.
    return bumpRevision(QStringLiteral("parameters"));
}

std::int64_t SqliteStore::dataVersion()
{
    // data_version changes when another connection commits, so a reader can tell whether to
    // reload.
    Statement &s = prepared(DataVersion, "PRAGMA data_version");
    const ResetGuard sGuard(s);
    return s.ok() && s.step() == SQLITE_ROW ? s.int64(0) : 0;
}

std::int64_t SqliteStore::revision(const QString &name)
{
    Statement &s = prepared(Revision, "SELECT value FROM revisions WHERE name = ?1");
    const ResetGuard sGuard(s);
    // A counter that was never bumped reads as 0.
    return s.ok() && s.bind(1, name).step() == SQLITE_ROW ? s.int64(0) : 0;
}

std::int64_t SqliteStore::listsFingerprint()
{
    return revision(QStringLiteral("lists"));
}

std::int64_t SqliteStore::parametersFingerprint()
{
    return revision(QStringLiteral("parameters"));
}

std::int64_t SqliteStore::positionsFingerprint()
{
    return revision(QStringLiteral("positions"));
}

} // namespace kestrava
