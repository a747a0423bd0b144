// Detection thresholds: server settings stored in the database's parameters
// table, each with a documented default (kestrava/README.md).
#pragma once

#include <QString>

#include <map>
#include <vector>

namespace kestrava {

struct Thresholds {
    double motionSpeedKmh = 3.0; // below: standing (resists GPS drift)
    double minParkingS = 300.0; // shortest standing that is a park
    double gapS = 600.0; // longer silence between records: a blind
    double minNoFixS = 60.0; // shortest run without a valid fix that is a blind
    double minSatellites = 3.0; // fewer (when known): no valid fix
    double powerMinVolts = 7.0; // external power below: power off
    double speedLimitKmh = 90.0; // above: over speed
    double minOverSpeedS = 10.0; // shortest over-speed episode
    double maxJumpKmh = 300.0; // cleaning: an isolated fix implying more is dropped
    double futureToleranceS = 300.0; // cleaning: fixes later than now + this are dropped
};

struct ThresholdInfo {
    const char *name;
    double Thresholds::*field;
    const char *description;
};

const std::vector<ThresholdInfo> &thresholdInfos();

// Defaults overridden by the stored values; unknown names are ignored.
Thresholds thresholdsFrom(const std::map<QString, double> &stored);
std::map<QString, double> thresholdsToMap(const Thresholds &t);
bool isThresholdName(const QString &name);
// Rejects values that make no sense (negative durations, NaN).
bool isValidThresholdValue(const QString &name, double value);

} // namespace kestrava
