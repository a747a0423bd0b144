/*
 * Runs a vector map open on a worker thread and reports it on the GUI thread by polling every 50
 * ms. open() first gives up any running job and checks the file. It then starts a Job whose thread
 * calls the engine with a progress callback and the job's stop flag, and sets done when the engine
 * returns. poll() reports progress while the job runs; once done, it joins the thread and either
 * shows the map or an error. A job that is given up moves to m_abandoned and keeps reading until
 * the engine sees the stop flag; poll() or a later cancel() then joins it, discards its result and
 * emits finished(false).
 */
#include "app/map_opening.h"

#include "dialogs/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

constexpr int PollMilliseconds = 50;

void noteProgress(void *context, int32_t percent)
{
    // Called by the engine on the reading thread; poll only needs the latest percentage, so a
    // relaxed store is enough.
    static_cast<std::atomic<int> *>(context)->store(percent, std::memory_order_relaxed);
}

} // namespace

MapOpening::MapOpening(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(PollMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &MapOpening::poll);
}

MapOpening::~MapOpening()
{
    // Both the running and the abandoned job are stopped and joined before their Job is freed,
    // because the threads use the Job through a raw pointer.
    for (std::unique_ptr<Job> *job : {&m_job, &m_abandoned}) {
        if (*job) {
            (*job)->stop.store(1);
            if ((*job)->thread.joinable())
                (*job)->thread.join();
            DiscardVectorMapFile((*job)->result);
        }
    }
}

void MapOpening::open(const QString &path)
{
    cancel();
    const QString problem = VectorMapFileProblem(path);
    if (!problem.isEmpty()) {
        fail(path, problem);
        emit finished(false, path);
        return;
    }
    m_job = std::make_unique<Job>();
    Job *job = m_job.get();
    job->path = path;
    // The thread holds the raw Job pointer; each path here that frees a Job joins its thread
    // first.
    job->thread = std::thread([job] {
        const EngineNotifier notifier{&noteProgress, &job->progress};
        job->result = CreateVectorMapFile(job->path, &notifier, reinterpret_cast<const int32_t *>(&job->stop));
        // This release store pairs with poll's acquire load, so result is complete whenever done
        // reads true.
        job->done.store(true, std::memory_order_release);
    });
    emit statusChanged(QStringLiteral("Открытие карты %1…").arg(QFileInfo(path).fileName()));
    m_timer->start();
}

bool MapOpening::cancel()
{
    if (!m_job)
        return m_abandoned != nullptr; // still reading its last block: finished() follows
    m_job->stop.store(1);
    if (m_abandoned) { // one given up before: wait for it, a block of the file at most
        m_abandoned->thread.join();
        DiscardVectorMapFile(m_abandoned->result);
        const QString path = m_abandoned->path;
        m_abandoned.reset();
        emit finished(false, path);
    }
    m_abandoned = std::move(m_job);
    return true;
}

void MapOpening::poll()
{
    if (m_abandoned && m_abandoned->done.load(std::memory_order_acquire)) {
        m_abandoned->thread.join();
        DiscardVectorMapFile(m_abandoned->result);
        const QString path = m_abandoned->path;
        m_abandoned.reset();
        // The status line is cleared only when no newer open is showing its progress.
        if (!m_job)
            emit statusChanged(QString());
        emit finished(false, path);
    }
    if (!m_job) {
        if (!m_abandoned)
            m_timer->stop();
        return;
    }
    if (!m_job->done.load(std::memory_order_acquire)) {
        emit statusChanged(QStringLiteral("Открытие карты %1: %2 %")
                               .arg(QFileInfo(m_job->path).fileName())
                               .arg(m_job->progress.load(std::memory_order_relaxed)));
        return;
    }
    m_job->thread.join();
    std::unique_ptr<Job> job = std::move(m_job);
    // The timer keeps running while an abandoned job still needs joining.
    if (!m_abandoned)
        m_timer->stop();
    emit statusChanged(QString());
    // A zero Handle marks a failed read, and Reason goes into the error box.
    if (job->result.Handle == 0) {
        fail(job->path, job->result.Reason);
        emit finished(false, job->path);
        return;
    }
    ShowVectorMapFile(job->result);
    emit finished(true, job->path);
}

void MapOpening::fail(const QString &path, const QString &reason)
{
    Dialogs::showError(QStringLiteral("Не удалось открыть карту «%1»: %2.\nПоказанная карта остаётся.")
                           .arg(QDir::toNativeSeparators(path), reason));
}
