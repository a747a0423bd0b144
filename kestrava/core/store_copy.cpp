#include "core/store_copy.h"

#include "core/store.h"

#include <algorithm>
#include <vector>

namespace kestrava {

namespace {

// Positions are read a time window at a time; the window adapts so that
// one read holds about kWindowPositions whatever the rate of the device.
constexpr std::int64_t kWindowPositions = 1 << 20;
constexpr std::int64_t kFirstWindowMs = 24LL * 3600 * 1000;
constexpr std::int64_t kLongestWindowMs = 366LL * 24 * 3600 * 1000;

bool copyPositions(Store &from, Store &to, int device, CopyReport *report)
{
    const auto span = from.positionSpan(device);
    if (!span)
        return true;
    std::vector<Position> buffer;
    std::int64_t window = kFirstWindowMs;
    for (std::int64_t t = span->first;;) {
        const std::int64_t end = span->second - t < window ? span->second : t + window - 1;
        buffer.clear();
        if (!from.readPositions(device, t, end, buffer)) {
            report->error = QStringLiteral("cannot read positions of device %1: %2").arg(device).arg(from.lastError());
            return false;
        }
        for (const Position &p : buffer) {
            if (!to.insertPosition(device, p)) {
                report->error =
                    QStringLiteral("cannot store positions of device %1: %2").arg(device).arg(to.lastError());
                return false;
            }
        }
        report->positions += static_cast<std::int64_t>(buffer.size());
        const auto n = static_cast<std::int64_t>(buffer.size());
        if (n > kWindowPositions && window > 1000)
            window /= 2;
        else if (n < kWindowPositions / 8)
            window = std::min(window * 2, kLongestWindowMs);
        if (end == span->second)
            break;
        t = end + 1;
    }
    if (!to.notePositionsChanged(device)) {
        report->error = QStringLiteral("cannot store positions of device %1: %2").arg(device).arg(to.lastError());
        return false;
    }
    return true;
}

} // namespace

CopyReport copyStore(Store &from, Store &to)
{
    CopyReport report;
    auto failed = [&](const QString &why) {
        CopyReport r;
        r.error = why;
        return r;
    };
    Store::Transaction transaction(to);
    if (!transaction.active())
        return failed(to.lastErrorIsBusy()
                          ? QStringLiteral("the target is busy: another import or command is writing to it")
                          : QStringLiteral("cannot start a transaction on the target: %1").arg(to.lastError()));
    to.resetPositionCounts();

    const int groups = from.groupCount();
    for (int i = 1; i <= groups; ++i) {
        const auto g = from.groupAt(i);
        if (!g)
            return failed(QStringLiteral("cannot read group %1 of the source: %2").arg(i).arg(from.lastError()));
        auto target = to.groupByFileId(g->fileId);
        if (target) {
            ++report.groupsKept;
        } else {
            QString why;
            if (!to.addGroup(*g, &why) || !(target = to.groupByFileId(g->fileId)))
                return failed(why.isEmpty() ? to.lastError() : why);
            ++report.groups;
        }
        const int vehicles = from.vehicleCount(g->id);
        for (int k = 1; k <= vehicles; ++k) {
            auto v = from.vehicleAt(g->id, k);
            if (!v)
                return failed(QStringLiteral("cannot read vehicle %1 of group '%2' of the source: %3")
                                  .arg(k)
                                  .arg(g->fileId, from.lastError()));
            if (const auto existing = to.vehicleByDevice(v->device)) {
                if (existing->groupId != target->id)
                    return failed(QStringLiteral("device %1 is in group '%2' in the source but in another group in "
                                                 "the target: nothing copied")
                                      .arg(v->device)
                                      .arg(g->fileId));
                ++report.vehiclesKept;
            } else {
                v->groupId = target->id;
                QString why;
                if (!to.addVehicle(*v, &why))
                    return failed(why);
                ++report.vehicles;
            }
            if (!copyPositions(from, to, v->device, &report))
                return failed(report.error);
        }
    }
    for (const auto &[name, value] : from.parameters()) {
        if (!to.setParameter(name, value))
            return failed(QStringLiteral("cannot set parameter %1: %2").arg(name, to.lastError()));
        ++report.parameters;
    }
    if (!transaction.commit())
        return failed(QStringLiteral("cannot commit on the target: %1").arg(to.lastError()));
    report.positionsAdded = to.positionCounts().added;
    report.positionsReplaced = to.positionCounts().replaced;
    return report;
}

} // namespace kestrava
