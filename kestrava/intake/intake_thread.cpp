#include "intake/intake_thread.h"

#include "intake/intake_server.h"

#include <cstdio>

namespace kestrava {

IntakeThread::IntakeThread(QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("kestrava-intake"));
}

IntakeThread::~IntakeThread()
{
    stop();
}

bool IntakeThread::start(const IntakeOptions &options, QString *error)
{
    m_server = new IntakeServer(options);
    m_server->moveToThread(&m_thread);
    connect(m_server, &IntakeServer::devicesStored, this, &IntakeThread::devicesStored, Qt::QueuedConnection);
    m_thread.start();
    bool ok = false;
    QMetaObject::invokeMethod(
        m_server, [&] { ok = m_server->start(error); }, Qt::BlockingQueuedConnection);
    if (!ok)
        stop();
    return ok;
}

void IntakeThread::stop()
{
    if (!m_server)
        return;
    QMetaObject::invokeMethod(
        m_server,
        [this] {
            const IntakeCounters &c = m_server->counters();
            std::fprintf(stderr,
                         "kestrava: live intake: %lld positions stored, %lld bad requests, %lld unknown devices, "
                         "%lld over the rate, %lld bad sentences\n",
                         static_cast<long long>(c.stored), static_cast<long long>(c.badRequests),
                         static_cast<long long>(c.unknownDevices), static_cast<long long>(c.rateLimited),
                         static_cast<long long>(c.badSentences));
            delete m_server;
        },
        Qt::BlockingQueuedConnection);
    m_server = nullptr;
    m_thread.quit();
    m_thread.wait();
}

} // namespace kestrava
