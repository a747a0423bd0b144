// What the live intake listens on and the limits it keeps.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <cstdint>

namespace kestrava {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
    QString text; // as given, for messages
};

// "ADDR:PORT", "[v6addr]:PORT". Only literal addresses: a name could resolve
// to an address nobody asked to open.
bool parseEndpoint(const QString &text, Endpoint *out, QString *error);

struct IntakeOptions {
    QString databasePath;
    QList<Endpoint> osmand;
    QList<Endpoint> nmea;
    int maxConnections = 1000;
    int httpIdleMs = 10000;
    int nmeaLoginMs = 10000;
    // Trackers on NMEA often send once a minute; a quiet logged-in line is not idle for long.
    int nmeaIdleMs = 300000;
    double ratePerDevice = 10; // positions per second, sustained
    double rateBurstSeconds = 10; // a phone's buffered positions may come at once: 10 s of them
    int commitDelayMs = 10; // a group gathers this long before its commit (at most 500)
};

} // namespace kestrava
