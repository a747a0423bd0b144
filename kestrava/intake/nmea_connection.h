// An NMEA connection: a login line naming the device within nmeaLoginMs, then
// sentences. Bad lines are counted and skipped; an unknown device is closed.
#pragma once

#include "intake/intake_connection.h"
#include "intake/nmea_session.h"

#include <QByteArray>

namespace kestrava {

class NmeaConnection : public IntakeConnection {
    Q_OBJECT
public:
    NmeaConnection(QTcpSocket *socket, IntakeServer *server);
    void sweep(std::int64_t nowMs) override;

protected:
    void readAvailable() override;

private:
    void takeLine(std::string_view line);

    NmeaSession m_session;
    QByteArray m_line;
    bool m_discarding = false; // inside a line over the limit
    std::int64_t m_connectedMs;
};

} // namespace kestrava
