// Runs the server on the session bus until the bus goes away or a
// termination signal arrives.
#pragma once

#include "intake/intake_options.h"

#include <QString>

namespace kestrava {

struct ServeOptions {
    QString databasePath;
    QString seedDir;
    IntakeOptions intake; // live positions; off when it has no address
};

int serve(const ServeOptions &options);

} // namespace kestrava
