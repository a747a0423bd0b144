/*
 * Builds a store from a seed folder. Both tables are read and checked in full before any write.
 * Then one transaction adds every group, then every vehicle together with its telemetry file when
 * one exists. Any error rolls the transaction back and returns a report holding only the message,
 * so its counts stay zero. Groups go first because a vehicle names its group by file_id and is
 * looked up among the groups just added.
 */
#include "core/seed_import.h"

#include "core/csv_record.h"
#include "core/importer.h"
#include "core/store.h"
#include "core/text_numbers.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrava {

namespace {

// Lets the unique_ptr close the file on every return path of readTable.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

using Row = std::map<std::string, QString>;

// Reads a CSV with a header into rows keyed by column name.
bool readTable(const QString &path, const std::vector<std::string> &required, std::vector<std::pair<qint64, Row>> *rows,
               QString *error)
{
    // Binary mode hands the CSV reader the bytes unchanged.
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(QFile::encodeName(path).constData(), "rb"));
    if (!f) {
        *error = QStringLiteral("%1: cannot open").arg(path);
        return false;
    }
    CsvReader reader(f.get());
    std::vector<std::string> header, fields;
    std::string why;
    // A file with no record at all, or whose first record is malformed, has no usable header.
    if (!reader.next(&header, &why) || !why.empty()) {
        *error = QStringLiteral("%1: no header line").arg(path);
        return false;
    }
    // Drops this three-byte prefix from the first column name so that the lookup of the required
    // names can still match it.
    if (!header.empty() && header[0].rfind("\xEF\xBB\xBF", 0) == 0)
        header[0].erase(0, 3);
    // Extra columns are allowed. Only the listed names must be present, which also means every row
    // map holds those keys when read with operator[].
    for (const auto &name : required)
        if (std::find(header.begin(), header.end(), name) == header.end()) {
            *error = QStringLiteral("%1: header lacks '%2'").arg(path, QString::fromStdString(name));
            return false;
        }
    while (reader.next(&fields, &why)) {
        // Each record must have exactly as many fields as the header. A 4-column header and a
        // 5-field line fail with "wrong number of fields".
        if (!why.empty() || fields.size() != header.size()) {
            *error = QStringLiteral("%1: line %2: %3")
                         .arg(path)
                         .arg(reader.startLine())
                         .arg(why.empty() ? QStringLiteral("wrong number of fields") : QString::fromStdString(why));
            return false;
        }
        Row row;
        for (std::size_t i = 0; i < header.size(); ++i)
            row[header[i]] = QString::fromUtf8(fields[i].data(), static_cast<qsizetype>(fields[i].size()));
        // The line the record began on is kept so later errors can name it.
        rows->emplace_back(reader.startLine(), std::move(row));
    }
    return true;
}

} // namespace

SeedReport importSeedFolder(Store &store, const QString &dirPath)
{
    SeedReport report;
    const QDir dir(dirPath);
    std::vector<std::pair<qint64, Row>> groups, vehicles;
    if (!readTable(dir.filePath(QStringLiteral("groups.csv")), {"file_id", "name", "address", "contacts"}, &groups,
                   &report.error) ||
        !readTable(
            dir.filePath(QStringLiteral("vehicles.csv")),
            {"device", "group_file_id", "model", "number", "route", "drivers", "alias", "phone", "checkpoints_file"},
            &vehicles, &report.error))
        return report;

    Store::Transaction transaction(store);
    if (!transaction.active()) {
        report.error = QStringLiteral("cannot start a transaction: %1").arg(store.lastError());
        return report;
    }
    // Returns a fresh report, so counts gathered before the failure are not reported.
    auto fail = [&](const QString &why) {
        transaction.rollback();
        SeedReport failed;
        failed.error = why;
        return failed;
    };
    for (auto &[line, row] : groups) {
        GroupRecord g{0, row["file_id"], row["name"], row["address"], row["contacts"]};
        // An empty file_id is refused before any insert.
        if (g.fileId.isEmpty())
            return fail(QStringLiteral("groups.csv: line %1: empty file_id").arg(line));
        QString why;
        if (!store.addGroup(g, &why))
            return fail(QStringLiteral("groups.csv: line %1: %2").arg(line).arg(why));
        ++report.groups;
    }
    for (auto &[line, row] : vehicles) {
        const QByteArray deviceText = row["device"].toLatin1();
        // A device of 0 or below is refused, as is any text parseInt rejects.
        int device = 0;
        if (!parseInt(std::string_view(deviceText.constData(), static_cast<std::size_t>(deviceText.size())), &device) ||
            device <= 0)
            return fail(QStringLiteral("vehicles.csv: line %1: bad device number").arg(line));
        // Finds groups added earlier in this same transaction.
        const auto group = store.groupByFileId(row["group_file_id"]);
        if (!group)
            return fail(
                QStringLiteral("vehicles.csv: line %1: unknown group '%2'").arg(line).arg(row["group_file_id"]));
        VehicleRecord v{device,         group->id,    row["model"], row["number"],          row["route"],
                        row["drivers"], row["alias"], row["phone"], row["checkpoints_file"]};
        QString why;
        if (!store.addVehicle(v, &why))
            return fail(QStringLiteral("vehicles.csv: line %1: %2").arg(line).arg(why));
        ++report.vehicles;

        // The name comes from a validated number, never from the file's text.
        const QString telemetry = dir.filePath(QStringLiteral("telemetry/%1.csv").arg(device));
        if (!QFile::exists(telemetry))
            continue;
        // The positions join the seed's transaction, so a fatal error in any telemetry file also
        // undoes the groups and vehicles. Bad lines only add to the count.
        const ImportReport r = importLogInTransaction(store, device, telemetry, LogFormat::Csv);
        if (!r.fatal.isEmpty())
            return fail(QStringLiteral("%1: %2").arg(telemetry, r.fatal));
        report.positions += r.imported;
        report.badLines += r.badLines;
    }
    // A failed commit also rolls back and returns a report with zero counts.
    if (!transaction.commit())
        return fail(QStringLiteral("cannot commit: %1").arg(store.lastError()));
    return report;
}

} // namespace kestrava
