// An OsmAnd connection: HTTP/1.1 requests, kept alive, answered in order. A
// request holding a position is answered 200 only once its group is
// committed; up to kMaxInFlight requests of one connection wait for that.
#pragma once

#include "intake/intake_connection.h"

#include <QByteArray>

#include <deque>
#include <string>

namespace kestrava {

class HttpConnection : public IntakeConnection {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, IntakeServer *server);

    // The group holding this connection's waiting positions ended.
    void committed(bool stored) override;
    void sweep(std::int64_t nowMs) override;

    static constexpr int kMaxInFlight = 1024;

protected:
    void readAvailable() override;

private:
    void handle(const struct HttpRequest &request);
    void answer(int status, const std::string &body);
    void writeReady();

    struct Answer {
        bool waiting = false; // for the commit
        int status = 0;
        std::string body;
    };
    QByteArray m_buffer;
    std::deque<Answer> m_answers;
    int m_waiting = 0;
    bool m_lastRequest = false; // no request is read after the one being answered
};

} // namespace kestrava
