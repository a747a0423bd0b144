#include "intake/intake_thread.h"

#include "intake/intake_server.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

namespace kestrava {

namespace {

// Runs step on the thread of target and waits for it, with the hand-over on
// a standard mutex so that ThreadSanitizer sees the order (Qt's own blocking
// queued call synchronises through locks it cannot see).
void runOn(QObject *target, const std::function<void()> &step)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    QMetaObject::invokeMethod(target, [&] {
        step();
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
}

} // namespace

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
    runOn(m_server, [&] { ok = m_server->start(error); });
    if (!ok)
        stop();
    return ok;
}

void IntakeThread::stop()
{
    if (!m_server)
        return;
    runOn(m_server, [this] {
        const IntakeCounters &c = m_server->counters();
        std::fprintf(stderr,
                     "kestrava: live intake: %lld positions stored, %lld bad requests, %lld unknown devices, "
                     "%lld over the rate, %lld bad sentences\n",
                     static_cast<long long>(c.stored), static_cast<long long>(c.badRequests),
                     static_cast<long long>(c.unknownDevices), static_cast<long long>(c.rateLimited),
                     static_cast<long long>(c.badSentences));
        delete m_server;
    });
    m_server = nullptr;
    m_thread.quit();
    m_thread.wait();
}

} // namespace kestrava
