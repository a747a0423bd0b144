// The shared store: one PostgreSQL database that any number of Kestrava
// processes use at once. Writers take turns as on SQLite (one write
// transaction at a time, waiting at most the busy timeout); every commit
// that bumps a revision notifies the listening processes.
#pragma once

#include "core/pg_connection.h"
#include "core/store.h"

namespace kestrava {

class PgStore final : public Store {
public:
    PgStore() = default;
    ~PgStore() override;

    bool open(const QString &location, Mode mode, QString *error);

    QString lastError() const override { return m_db.lastError(); }
    bool lastErrorIsBusy() const override;
    void setBusyTimeout(int ms) override;
    void setStatementTimeout(int ms) override;
    int changeSocket() override;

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

    std::optional<std::pair<std::int64_t, std::int64_t>> positionSpan(int device) override;
    bool readPositions(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position> &out) override;

    // pg_store_live.cpp
    bool setTrackerId(int device, const QString &trackerId, QString *error) override;
    bool liveDeviceNames(std::map<QString, int> *out) override;
    bool lastPositions(std::map<int, Position> *out) override;
    void setPartBlockMergeLimit(std::size_t n) override;

    std::map<QString, double> parameters() override;
    bool setParameter(const QString &name, double value) override;

    // Counts the change notifications received (LISTEN starts with the first call).
    std::int64_t dataVersion() override;
    std::int64_t listsFingerprint() override;
    std::int64_t positionsFingerprint() override;
    std::int64_t parametersFingerprint() override;

protected:
    bool beginTransaction() override;
    bool commitTransaction() override;
    void rollbackTransaction() override;

private:
    bool setupSession();
    int schemaVersion();
    bool migrate(const QString &location, QString *error);
    // Runs body in the open transaction, or in one of its own.
    bool write(const std::function<bool()> &body);
    bool bumpRevision(const QString &name);
    std::int64_t revision(const QString &name);
    std::optional<VehicleRecord> vehicle(const PgResult &r);

    PgConnection m_db;
    std::unique_ptr<PositionBlocks> m_blocks;
    bool m_readOnly = false;
    bool m_listening = false;
    int m_busyTimeoutMs = kDefaultBusyTimeoutMs;
    int m_statementTimeoutMs = 0;
    std::int64_t m_notifications = 0;
    std::map<QString, std::int64_t> m_revisions; // the last value read of each (a handful of names)
};

} // namespace kestrava
