// The embedded store: one SQLite file. WAL mode lets readers run while a
// writer (an import) commits.
#pragma once

#include "core/sqlite_statement.h"
#include "core/store.h"

struct sqlite3;

namespace kestrava {

class SqliteStore final : public Store {
public:
    SqliteStore() = default;
    ~SqliteStore() override;

    // Opens (creating when ReadWrite) the file and its schema. A new file is
    // created 0600 (SQLite gives its -wal and -shm files the same mode) in a
    // folder that must exist.
    bool open(const QString &path, Mode mode, QString *error);

    QString lastError() const override;
    bool lastErrorIsBusy() const override;
    void setBusyTimeout(int ms) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> positionSpan(int device) override;

    int groupCount() override;
    std::optional<GroupRecord> groupAt(int index1) override;
    std::optional<GroupRecord> groupByFileId(const QString &fileId) override;
    int vehicleCount(std::int64_t groupId) override;
    std::optional<VehicleRecord> vehicleAt(std::int64_t groupId, int index1) override;
    std::optional<VehicleRecord> vehicleByDevice(int device) override;

    bool addGroup(const GroupRecord &g, QString *error) override;
    bool addVehicle(const VehicleRecord &v, QString *error) override;

    bool insertPosition(int device, const Position &p) override;
    bool notePositionsChanged(int device) override;
    int lastChangedDevice() override;
    const PositionBlocks::Counts &positionCounts() const override;
    void resetPositionCounts() override;

    bool readPositions(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position> &out) override;

    // sqlite_store_live.cpp
    bool setTrackerId(int device, const QString &trackerId, QString *error) override;
    bool liveDeviceNames(std::map<QString, int> *out) override;
    bool lastPositions(std::map<int, Position> *out) override;
    void setPartBlockMergeLimit(std::size_t n) override;

    std::map<QString, double> parameters() override;
    bool setParameter(const QString &name, double value) override;

    // PRAGMA data_version: changes whenever another connection commits.
    std::int64_t dataVersion() override;
    std::int64_t listsFingerprint() override;
    std::int64_t positionsFingerprint() override;
    std::int64_t parametersFingerprint() override;

protected:
    bool beginTransaction() override;
    bool commitTransaction() override;
    void rollbackTransaction() override;

private:
    bool exec(const char *sql);
    int schemaVersion();
    bool migrate(const QString &path, QString *error);
    Statement &prepared(int slot, const char *sql);
    bool bumpRevision(const QString &name);
    std::int64_t revision(const QString &name);

    sqlite3 *m_db = nullptr;
    Statement m_cache[16];
    std::unique_ptr<PositionBlocks> m_blocks;
};

} // namespace kestrava
