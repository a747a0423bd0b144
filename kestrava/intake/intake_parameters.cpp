/*
 * Describes the two stored port parameters, checks their values, and turns them into loopback
 * listeners. applyIntakeParameters fills a protocol's list only when the command line left it
 * empty, so a stored port never adds to or replaces given addresses.
 */
#include "intake/intake_parameters.h"

#include <cmath>

namespace kestrava {

namespace {

constexpr const char *kOsmandPort = "osmand_port";
constexpr const char *kNmeaPort = "nmea_port";

Endpoint loopback(quint16 port)
{
    Endpoint e;
    e.address = QHostAddress(QHostAddress::LocalHost);
    e.port = port;
    e.text = QStringLiteral("127.0.0.1:%1").arg(port);
    return e;
}

} // namespace

const std::vector<IntakeParameterInfo> &intakeParameterInfos()
{
    static const std::vector<IntakeParameterInfo> infos = {
        {kOsmandPort, "live OsmAnd positions on 127.0.0.1:PORT when no --osmand is given (0: off)"},
        {kNmeaPort, "live NMEA positions on 127.0.0.1:PORT when no --nmea-tcp is given (0: off)"},
    };
    return infos;
}

bool isIntakeParameterName(const QString &name)
{
    return name == QLatin1String(kOsmandPort) || name == QLatin1String(kNmeaPort);
}

bool isValidIntakeParameterValue(const QString &name, double value)
{
    // The floor test refuses fractions such as 5055.5, and the range test keeps the later cast to
    // quint16 lossless.
    return isIntakeParameterName(name) && value >= 0 && value <= 65535 && std::floor(value) == value;
}

void applyIntakeParameters(const std::map<QString, double> &stored, IntakeOptions *options)
{
    // A missing or invalid stored value reads as 0, the same as off, so 70000 opens nothing.
    auto port = [&](const char *name) -> quint16 {
        const auto it = stored.find(QLatin1String(name));
        return it != stored.end() && isValidIntakeParameterValue(it->first, it->second)
            ? static_cast<quint16>(it->second)
            : 0;
    };
    if (options->osmand.isEmpty() && port(kOsmandPort) != 0)
        options->osmand << loopback(port(kOsmandPort));
    if (options->nmea.isEmpty() && port(kNmeaPort) != 0)
        options->nmea << loopback(port(kNmeaPort));
}

} // namespace kestrava
