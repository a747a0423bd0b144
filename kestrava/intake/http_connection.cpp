/*
 * Reads pipelined HTTP requests into a bounded buffer, parses them one at a time and queues one
 * Answer per request in arrival order. Answers for accepted positions wait until the server calls
 * committed(), which settles all of them at once. writeReady sends only the leading answers that
 * are no longer waiting, so a later answer never overtakes an earlier one. Reading pauses at
 * kMaxInFlight waiting answers and resumes from committed().
 */
#include "intake/http_connection.h"

#include "intake/http_request.h"
#include "intake/intake_server.h"
#include "intake/osmand_decoder.h"

#include <QDateTime>

namespace kestrava {

HttpConnection::HttpConnection(QTcpSocket *socket, IntakeServer *server)
    : IntakeConnection(socket, server)
{
}

void HttpConnection::readAvailable()
{
    while (!m_closed && !m_lastRequest && m_waiting < kMaxInFlight) {
        // Reads no more than the largest request the parser accepts, so the buffer stays bounded.
        // A full buffer is parsed again without reading more.
        const qint64 room = static_cast<qint64>(kMaxHeaderBytes + kMaxBodyBytes) - m_buffer.size();
        if (room > 0 && m_socket->bytesAvailable() > 0)
            m_buffer.append(m_socket->read(room));
        const HttpParse p = parseHttpRequest(std::string_view(m_buffer.constData(), m_buffer.size()));
        if (p.state == HttpParse::State::Incomplete)
            break;
        if (p.state == HttpParse::State::Failed) {
            m_server->counters().badRequests++;
            m_lastRequest = true; // the rest of the bytes cannot be framed
            answer(p.status, p.reason);
            break;
        }
        if (!p.request.keepAlive)
            m_lastRequest = true;
        handle(p.request);
        // Drops only this request's bytes, after it was handled, so a following pipelined request
        // already in the buffer is parsed on the next pass.
        m_buffer.remove(0, static_cast<qsizetype>(p.consumed));
    }
    writeReady();
}

void HttpConnection::handle(const HttpRequest &request)
{
    const OsmAndDecode d = decodeOsmAnd(request, m_server->ranges(), QDateTime::currentMSecsSinceEpoch());
    if (!d.ok) {
        m_server->counters().badRequests++;
        answer(400, "bad " + d.badField + ": " + d.why + "\n");
        return;
    }
    switch (m_server->submit(d.deviceId, d.position)) {
    case IntakeServer::Outcome::Accepted:
        m_answers.push_back({true, 200, {}});
        // Only the first waiting position registers the connection. Later ones share that
        // registration until committed() resets the count.
        if (m_waiting++ == 0)
            m_server->awaitCommit(this);
        return;
    case IntakeServer::Outcome::UnknownDevice:
        answer(404, "unknown device\n");
        return;
    case IntakeServer::Outcome::RateLimited:
        answer(429, "too many positions for this device\n");
        return;
    case IntakeServer::Outcome::Busy:
        answer(503, "busy, send again later\n");
        return;
    }
}

void HttpConnection::answer(int status, const std::string &body)
{
    m_answers.push_back({false, status, body});
}

void HttpConnection::committed(bool stored)
{
    // A failed commit turns every waiting answer into a 503 so the client sends again. Answers
    // that were already settled keep their status.
    for (Answer &a : m_answers) {
        if (a.waiting) {
            a.waiting = false;
            if (!stored) {
                a.status = 503;
                a.body = "not stored, send again later\n";
            }
        }
    }
    m_waiting = 0;
    writeReady();
    readAvailable(); // requests held back while the connection had kMaxInFlight waiting
}

void HttpConnection::writeReady()
{
    if (m_closed)
        return;
    std::string out;
    while (!m_answers.empty() && !m_answers.front().waiting) {
        // Only the final answer after the last request carries Connection: close. Earlier
        // pipelined answers leave the connection open.
        const bool last = m_lastRequest && m_answers.size() == 1;
        out += httpResponse(m_answers.front().status, m_answers.front().body, !last);
        m_answers.pop_front();
    }
    if (!out.empty())
        m_socket->write(out.data(), static_cast<qint64>(out.size()));
    if (m_lastRequest && m_answers.empty())
        m_socket->disconnectFromHost(); // after what was written has gone
}

void HttpConnection::sweep(std::int64_t nowMs)
{
    // A connection with positions still awaiting their commit is never closed as idle.
    if (m_waiting == 0 && nowMs - m_lastActivityMs > m_server->options().httpIdleMs) {
        m_server->counters().closedIdle++;
        close();
    }
}

} // namespace kestrava
