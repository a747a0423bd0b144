// Where a store lives: a PostgreSQL URI or an SQLite file path.
#pragma once

#include <QString>

namespace kestrava {

// postgresql:// or postgres://, as libpq reads them.
bool isPostgresLocation(const QString &location);

// The location as it may be shown: a URI's password (in the user part or a
// password= parameter) is replaced by "***". Paths are returned as they are.
QString shownLocation(const QString &location);

} // namespace kestrava
