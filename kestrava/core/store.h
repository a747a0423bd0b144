// The fleet store: groups, vehicles, positions and settings, and the
// counters that tell other processes what changed. One Store object per
// thread; open() picks the backend from the location.
#pragma once

#include "core/position.h"
#include "core/position_blocks.h"
#include "core/records.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrava {

class Store {
public:
    enum class Mode { ReadWrite, ReadOnly };

    // Opens the store at location: a postgresql:// or postgres:// URI
    // (PostgreSQL, given to libpq as it stands) or else a file path (SQLite).
    // ReadWrite creates the store when missing and brings an older schema up
    // to kSchemaVersion; a newer schema is refused. Null with *error set on
    // failure; messages never show a password.
    static std::unique_ptr<Store> open(const QString &location, Mode mode, QString *error);
    static constexpr int kSchemaVersion = 3;

    virtual ~Store() = default;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    virtual QString lastError() const = 0;
    // True when the last failure was another connection's lock outliving the busy wait.
    virtual bool lastErrorIsBusy() const = 0;
    // How long a statement waits for another connection's lock before failing.
    virtual void setBusyTimeout(int ms) = 0;
    static constexpr int kDefaultBusyTimeoutMs = 5000;
    // Bounds how long any one statement may run (0: no bound), so that the
    // connection answering the bus cannot be held by another's lock or a
    // slow server. SQLite readers wait for no writer and need none.
    virtual void setStatementTimeout(int ms) { (void)ms; }
    // A socket that turns readable when another connection may have
    // committed (dataVersion() then tells); -1 when dataVersion() is polled.
    virtual int changeSocket() { return -1; }
    // True when open() created the store: new and empty.
    bool isNew() const { return m_new; }

    // A write transaction for the scope: rolled back unless committed.
    class Transaction {
    public:
        explicit Transaction(Store &store);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

        // False when it could not start (lastError() says why).
        bool active() const { return m_active; }
        // False when nothing was committed (lastError() says why): it is then
        // rolled back by rollback() or at the end of the scope.
        bool commit();
        void rollback();

    private:
        Store &m_store;
        bool m_active = false;
    };

    virtual int groupCount() = 0;
    virtual std::optional<GroupRecord> groupAt(int index1) = 0;
    virtual std::optional<GroupRecord> groupByFileId(const QString &fileId) = 0;
    virtual int vehicleCount(std::int64_t groupId) = 0;
    virtual std::optional<VehicleRecord> vehicleAt(std::int64_t groupId, int index1) = 0;
    virtual std::optional<VehicleRecord> vehicleByDevice(int device) = 0;

    virtual bool addGroup(const GroupRecord &g, QString *error) = 0;
    virtual bool addVehicle(const VehicleRecord &v, QString *error) = 0;

    // Inside a transaction positions are buffered into blocks and written as
    // blocks fill and at commit; a time already stored for the device is replaced.
    virtual bool insertPosition(int device, const Position &p) = 0;
    // Marks that device's positions changed; call once per import transaction.
    virtual bool notePositionsChanged(int device) = 0;
    virtual int lastChangedDevice() = 0;
    // What the positions written since the last reset did (new, replaced, repeated).
    virtual const PositionBlocks::Counts &positionCounts() const = 0;
    virtual void resetPositionCounts() = 0;

    // The times of device's first and last position; nullopt when it has none.
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> positionSpan(int device) = 0;
    // Positions of device with fromMs <= time <= toMs, in time order.
    virtual bool readPositions(int device, std::int64_t fromMs, std::int64_t toMs, std::vector<Position> &out) = 0;

    // Live intake. A tracker id is the text a phone or tracker names itself
    // by; each names one vehicle.
    virtual bool setTrackerId(int device, const QString &trackerId, QString *error) = 0;
    // Every name a live device may use: tracker ids and device numbers (as
    // decimal text), each with its vehicle's device.
    virtual bool liveDeviceNames(std::map<QString, int> *out) = 0;
    // The last stored position of every vehicle that has one, by device.
    virtual bool lastPositions(std::map<int, Position> *out) = 0;
    // Live positions come a few at a time: a part-filled block is grown only
    // while it holds fewer than n positions, so an append rewrites a small
    // block, not a whole one.
    virtual void setPartBlockMergeLimit(std::size_t n) = 0;

    virtual std::map<QString, double> parameters() = 0;
    virtual bool setParameter(const QString &name, double value) = 0;

    // Changes whenever another connection commits.
    virtual std::int64_t dataVersion() = 0;
    // Cheap fingerprints to tell which kind of data changed.
    virtual std::int64_t listsFingerprint() = 0;
    virtual std::int64_t positionsFingerprint() = 0;
    virtual std::int64_t parametersFingerprint() = 0;

protected:
    Store() = default;
    void setNew(bool created) { m_new = created; }
    static QString newerSchemaError(const QString &location, int version);
    // For a store opened read-only, which is never created or upgraded.
    static bool checkReadable(Store *store, const QString &location, int version, QString *error);
    virtual bool beginTransaction() = 0;
    // Writes what is buffered and commits; on failure leaves the transaction
    // for rollbackTransaction().
    virtual bool commitTransaction() = 0;
    virtual void rollbackTransaction() = 0;

private:
    bool m_new = false;
};

} // namespace kestrava
