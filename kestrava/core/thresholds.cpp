/*
 * Maps the Thresholds fields to stored names, using one static table of name, member pointer and
 * description. The load, save and validation functions all walk that table, so a new threshold
 * needs only a field and a table entry. Stored values pass through isValidThresholdValue on load,
 * and a rejected or absent value keeps the struct's default.
 */
#include "core/thresholds.h"

#include <cmath>

namespace kestrava {

const std::vector<ThresholdInfo> &thresholdInfos()
{
    // The function-local static is built once, on first use, and the language makes that first
    // initialisation thread-safe.
    static const std::vector<ThresholdInfo> infos = {
        {"motion_speed_kmh", &Thresholds::motionSpeedKmh, "speed below which the vehicle stands (km/h)"},
        {"min_parking_s", &Thresholds::minParkingS, "shortest standing reported as a park (s)"},
        {"gap_s", &Thresholds::gapS, "silence between records longer than this is a blind (s)"},
        {"min_no_fix_s", &Thresholds::minNoFixS, "shortest run without a valid fix reported as a blind (s)"},
        {"min_satellites", &Thresholds::minSatellites, "a fix with fewer satellites (when known) is not valid"},
        {"power_min_volts", &Thresholds::powerMinVolts, "external power below this is power off (V)"},
        {"speed_limit_kmh", &Thresholds::speedLimitKmh, "speed above this is over speed (km/h)"},
        {"min_over_speed_s", &Thresholds::minOverSpeedS, "shortest over-speed episode reported (s)"},
        {"max_jump_kmh", &Thresholds::maxJumpKmh, "an isolated fix implying a faster jump is dropped (km/h)"},
        {"future_tolerance_s", &Thresholds::futureToleranceS, "fixes later than now plus this are dropped (s)"},
    };
    return infos;
}

Thresholds thresholdsFrom(const std::map<QString, double> &stored)
{
    Thresholds t;
    for (const auto &info : thresholdInfos()) {
        const auto it = stored.find(QString::fromLatin1(info.name));
        // A stored value is used only when it is finite and non-negative; otherwise the default
        // from Thresholds stays. Zero is accepted.
        if (it != stored.end() && isValidThresholdValue(it->first, it->second))
            t.*info.field = it->second;
    }
    return t;
}

std::map<QString, double> thresholdsToMap(const Thresholds &t)
{
    std::map<QString, double> out;
    for (const auto &info : thresholdInfos())
        out[QString::fromLatin1(info.name)] = t.*info.field;
    return out;
}

bool isThresholdName(const QString &name)
{
    for (const auto &info : thresholdInfos())
        if (name == QLatin1String(info.name))
            return true;
    return false;
}

bool isValidThresholdValue(const QString &name, double value)
{
    // The name must be in the table, so a value under an unknown name is never valid.
    return isThresholdName(name) && std::isfinite(value) && value >= 0;
}

} // namespace kestrava
