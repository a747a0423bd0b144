// Runs the server on the session bus until the bus goes away or a
// termination signal arrives.
#pragma once

#include <QString>

namespace kestrava {

struct ServeOptions {
    QString databasePath;
    QString seedDir;
};

int serve(const ServeOptions &options);

} // namespace kestrava
