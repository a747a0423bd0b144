// Listeners kept in the database, so that a server started by D-Bus
// activation (which passes no options) takes live positions too. They bind
// the loopback address only: a value in the database never opens the server
// to the network; other addresses are given on the command line.
#pragma once

#include "intake/intake_options.h"

#include <QString>

#include <map>
#include <vector>

namespace kestrava {

struct IntakeParameterInfo {
    const char *name;
    const char *description;
};

const std::vector<IntakeParameterInfo> &intakeParameterInfos();
bool isIntakeParameterName(const QString &name);
// A port: a whole number 0..65535 (0: off).
bool isValidIntakeParameterValue(const QString &name, double value);
// The listeners the stored parameters ask for, added to options where the
// command line gave none of that protocol.
void applyIntakeParameters(const std::map<QString, double> &stored, IntakeOptions *options);

} // namespace kestrava
