// The administrative commands: import, group, vehicle, parameters, copy.
#pragma once

#include <QStringList>

namespace kestrava {

// args: everything after the command word. Return the process exit code.
int runImport(const QStringList &args);
int runGroup(const QStringList &args);
int runVehicle(const QStringList &args);
int runParameters(const QStringList &args);
int runCopy(const QStringList &args);

extern const char *const kUsage;

} // namespace kestrava
