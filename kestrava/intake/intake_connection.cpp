/*
 * Base of every accepted intake connection. It takes ownership of the socket and stamps the time
 * on each readyRead before handing the bytes to the subclass's readAvailable. It tears itself down
 * through close.
 */
#include "intake/intake_connection.h"

#include "intake/intake_server.h"

#include <QDateTime>

namespace kestrava {

IntakeConnection::IntakeConnection(QTcpSocket *socket, IntakeServer *server)
    : QObject(server)
    , m_socket(socket)
    , m_server(server)
    , m_lastActivityMs(QDateTime::currentMSecsSinceEpoch())
{
    m_socket->setParent(this);
    // What a request may hold and a little more: the kernel holds the rest.
    m_socket->setReadBufferSize(128 * 1024);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        m_lastActivityMs = QDateTime::currentMSecsSinceEpoch();
        readAvailable();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &IntakeConnection::close);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // When the peer closed but unread bytes remain, the connection is not closed here, so
        // those bytes can still be read.
        if (e != QAbstractSocket::RemoteHostClosedError || m_socket->bytesAvailable() == 0)
            close();
    });
}

IntakeConnection::~IntakeConnection() = default;

void IntakeConnection::close()
{
    // Several signals and subclasses can reach close; the flag makes every call after the first do
    // nothing.
    if (m_closed)
        return;
    m_closed = true;
    m_server->forget(this);
    m_socket->disconnect(this);
    m_socket->abort();
    deleteLater();
}

} // namespace kestrava
