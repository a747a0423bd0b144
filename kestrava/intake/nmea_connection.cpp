/*
 * Splits an NMEA byte stream into lines and feeds each one to the session. A login line closes the
 * connection when no vehicle has the device id, and a fix goes to the server. sweep closes
 * connections that never log in within nmeaLoginMs or stay silent longer than nmeaIdleMs.
 */
#include "intake/nmea_connection.h"

#include "intake/intake_server.h"

#include <QDateTime>

namespace kestrava {

NmeaConnection::NmeaConnection(QTcpSocket *socket, IntakeServer *server)
    : IntakeConnection(socket, server)
    , m_connectedMs(QDateTime::currentMSecsSinceEpoch())
{
}

void NmeaConnection::readAvailable()
{
    char chunk[4096];
    qint64 n;
    // Reads in 4 KB chunks until the socket is empty; a close inside takeLine stops both loops.
    while (!m_closed && (n = m_socket->read(chunk, sizeof chunk)) > 0) {
        for (qint64 i = 0; i < n && !m_closed; ++i) {
            const char c = chunk[i];
            // CR and LF each end a line, so a CRLF pair yields one line and then an empty one,
            // which is skipped.
            if (c == '\n' || c == '\r') {
                if (!m_discarding && !m_line.isEmpty())
                    takeLine(std::string_view(m_line.constData(), static_cast<std::size_t>(m_line.size())));
                m_line.clear();
                m_discarding = false;
            } else if (!m_discarding) {
                // A line that reaches kMaxLineBytes is counted as bad once. The rest of it is
                // dropped up to the next line end, so memory per connection stays bounded.
                if (m_line.size() >= static_cast<qsizetype>(NmeaSession::kMaxLineBytes)) {
                    m_server->counters().badSentences++;
                    m_discarding = true;
                    m_line.clear();
                } else {
                    m_line.append(c);
                }
            }
        }
    }
}

void NmeaConnection::takeLine(std::string_view line)
{
    switch (m_session.take(line, m_server->ranges())) {
    case NmeaSession::Kind::Ignored:
        return;
    case NmeaSession::Kind::Bad:
        m_server->counters().badSentences++;
        return;
    case NmeaSession::Kind::Login:
        if (m_server->deviceFor(m_session.deviceId()) == 0) {
            m_server->counters().unknownDevices++;
            close();
        }
        return;
    case NmeaSession::Kind::Fix:
        // No answer in this protocol: a position refused is a position counted.
        m_server->submit(m_session.deviceId(), m_session.position());
        return;
    }
}

void NmeaConnection::sweep(std::int64_t nowMs)
{
    // The login deadline runs from the connect time, and idleness from the last readyRead.
    const bool noLogin = !m_session.loggedIn() && nowMs - m_connectedMs > m_server->options().nmeaLoginMs;
    if (noLogin || nowMs - m_lastActivityMs > m_server->options().nmeaIdleMs) {
        m_server->counters().closedIdle++;
        close();
    }
}

} // namespace kestrava
