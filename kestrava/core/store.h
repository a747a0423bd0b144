// The server's SQLite database: groups, vehicles, positions and settings.
// One Store object per thread; SQLite's WAL mode lets readers run while a
// writer (an import) commits.
#pragma once

#include "core/position.h"
#include "core/position_blocks.h"
#include "core/records.h"
#include "core/sqlite_statement.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace kestrava {

class Store {
public:
    enum class Mode { ReadWrite, ReadOnly };

    Store() = default;
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens (creating when ReadWrite) the file and its schema. A new file is
    // created 0600 (SQLite gives its -wal and -shm files the same mode) in a
    // folder that must exist.
    bool open(const QString &path, Mode mode, QString *error);
    bool isOpen() const { return m_db != nullptr; }
    QString lastError() const;
    // True when the last failure was another connection's lock outliving the busy wait.
    bool lastErrorIsBusy() const;
    // How long a statement waits for another connection's lock before failing.
    void setBusyTimeout(int ms);
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    bool begin();
    bool commit();
    void rollback();

    int groupCount();
    std::optional<GroupRecord> groupAt(int index1);
    std::optional<GroupRecord> groupByFileId(const QString &fileId);
    int vehicleCount(std::int64_t groupId);
    std::optional<VehicleRecord> vehicleAt(std::int64_t groupId, int index1);
    std::optional<VehicleRecord> vehicleByDevice(int device);

    bool addGroup(const GroupRecord &g, QString *error);
    bool addVehicle(const VehicleRecord &v, QString *error);

    // Inside a transaction positions are buffered into blocks and written as
    // blocks fill and at commit; a time already stored for the device is replaced.
    bool insertPosition(int device, const Position &p);
    // Marks that device's positions changed; call once per import transaction.
    bool notePositionsChanged(int device);
    int lastChangedDevice();
    // What the positions written since the last reset did (new, replaced, repeated).
    const PositionBlocks::Counts &positionCounts() const;
    void resetPositionCounts();

    // Positions of device with fromMs <= time <= toMs, in time order.
    bool readPositions(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position> &out);

    // Live intake (store_live.cpp). A tracker id is the text a phone or
    // tracker names itself by; each names one vehicle.
    bool setTrackerId(int device, const QString &trackerId, QString *error);
    // Every name a live device may use: tracker ids and device numbers (as
    // decimal text), each with its vehicle's device.
    bool liveDeviceNames(std::map<QString, int> *out);
    // The last stored position of every vehicle that has one, by device.
    bool lastPositions(std::map<int, Position> *out);
    // Live positions come a few at a time: a part-filled block is grown only
    // while it holds fewer than n positions, so an append rewrites a small
    // block, not one of kBlockPositions.
    void setPartBlockMergeLimit(std::size_t n);

    std::map<QString, double> parameters();
    bool setParameter(const QString &name, double value);

    // Changes whenever another connection commits (PRAGMA data_version).
    std::int64_t dataVersion();
    // Cheap fingerprints to tell which kind of data changed.
    std::int64_t listsFingerprint();
    std::int64_t positionsFingerprint();
    std::int64_t parametersFingerprint();

private:
    bool exec(const char *sql);
    bool createSchema();
    Statement &prepared(int slot, const char *sql);
    bool bumpRevision(const QString &name);

    sqlite3 *m_db = nullptr;
    Statement m_cache[16];
    std::unique_ptr<PositionBlocks> m_blocks;
};

} // namespace kestrava
