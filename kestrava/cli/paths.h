// Where the database and the seed folder are, from option, environment or default.
#pragma once

#include <QString>

namespace kestrava {

// --database PATH, else KESTRAVA_DATABASE, else <XDG data>/kestrava/kestrava.sqlite.
QString databasePath(const QString &option);
// Makes the folder of the default database path (0700) when it is missing;
// the folder of a path given by option or environment must exist already.
// False with *error set when the folder is missing or cannot be made.
bool prepareDatabaseFolder(const QString &option, const QString &path, QString *error);
// --seed DIR, else KESTRAVA_SEED, else <directory of the executable>/demo-fleet.
QString seedDir(const QString &option);

} // namespace kestrava
