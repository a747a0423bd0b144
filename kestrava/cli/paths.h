// Where the database and the seed folder are, from option, environment or default.
#pragma once

#include <QString>

namespace kestrava {

// --database PATH, else KESTRAVA_DATABASE, else <XDG data>/kestrava/kestrava.sqlite.
QString databasePath(const QString& option);
// --seed DIR, else KESTRAVA_SEED, else <directory of the executable>/demo-fleet.
QString seedDir(const QString& option);

} // namespace kestrava
