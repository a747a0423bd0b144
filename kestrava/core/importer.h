// Imports a GPS log file into one vehicle, all or nothing: the positions go
// in within one transaction that is rolled back when the import fails.
#pragma once

#include "core/import_report.h"

#include <QString>

namespace kestrava {

class Store;

enum class LogFormat { Unknown, Gpx, Nmea, Csv };

// By content first (an XML <gpx> root, a '$' NMEA sentence, a "time,"
// header), then by extension (.gpx, .nmea/.nme/.log, .csv). Unknown, with
// *problem saying why, for a directory, an unreadable file, UTF-16/UTF-32
// or binary content, and '$' lines that are not NMEA sentences.
LogFormat detectLogFormat(const QString &path, QString *problem = nullptr);

struct ImportOptions {
    bool strict = false; // any bad line fails the whole import
};

ImportReport importLog(Store &store, int device, const QString &path, const ImportOptions &options = {});

// The same, but inside a transaction the caller already holds (seeding).
ImportReport importLogInTransaction(Store &store, int device, const QString &path, LogFormat format);

} // namespace kestrava
