/*
 * Maps tile download status codes to failure kinds, counts them for the progress and outcome
 * texts, and fetches a list of tiles on a few threads. ParallelTileFetch's constructor starts
 * workers, and each one claims the next index under the mutex, downloads that tile and queues its
 * result. take() blocks until a result is queued or every worker has quit, then hands over all
 * that is queued. A nonzero stop flag makes workers claim nothing more, and the destructor joins
 * them.
 */
#include "map/tile_fetch.h"

#include <QStringList>

#include <algorithm>
#include <system_error>

namespace {

constexpr int32_t HttpOk = 200;
constexpr int32_t HttpForbidden = 403;
constexpr int32_t HttpNotFound = 404;

// The most threads one render fetches tiles from, whatever the engine says.
constexpr int MostWorkers = 8;

} // namespace

// Any other code, such as HTTP 500, counts as a server error.
TileFailure ClassifyTileResult(int32_t status)
{
    switch (status) {
    case HttpOk:
    case TILNOVA_ERROR_CACHE: // the tile is shown from memory though the disk refused it
        return TileFailure::None;
    case HttpForbidden:
        return TileFailure::Denied;
    case HttpNotFound:
        return TileFailure::NotFound;
    case TILNOVA_ERROR_STOPPED:
        return TileFailure::Stopped;
    case TILNOVA_ERROR_NETWORK:
    case TILNOVA_ERROR_RESTING:
    case TILNOVA_ERROR_NO_SERVER:
        return TileFailure::NoConnection;
    default:
        return TileFailure::ServerError;
    }
}

QString TileDownloadingText()
{
    return QStringLiteral("Загрузка блока");
}

QString TileDownloadedText()
{
    return QStringLiteral("Загрузка выполнена");
}

void TileDownloadTally::add(int32_t status)
{
    const TileFailure failure = ClassifyTileResult(status);
    // Capped at the missing count, so percent() never passes 100 even when more results come in
    // than were counted missing.
    m_settled = std::min(m_settled + 1, m_missing);
    ++m_byReason[int(failure)];
    if (failure != TileFailure::None)
        ++m_failed;
}

int TileDownloadTally::percent() const
{
    // Integer division: 3 settled of 8 missing gives 300 / 8 = 37; with none missing, 100.
    return m_missing > 0 ? m_settled * 100 / m_missing : 100;
}

QString TileDownloadTally::progressText() const
{
    return TileDownloadingText() + QStringLiteral(" - %1%").arg(percent());
}

QString TileDownloadTally::finalText() const
{
    if (allArrived())
        return TileDownloadedText();
    // Tiles the render never got to count as stopped.
    const int unsettled = m_missing - m_settled;
    struct Reason {
        TileFailure failure;
        const char16_t *text;
    };
    static const Reason reasons[] = {
        {TileFailure::Denied, u"доступ запрещён"},
        {TileFailure::NotFound, u"нет на сервере"},
        {TileFailure::NoConnection, u"нет связи с сервером блоков"},
        {TileFailure::ServerError, u"ошибка сервера блоков"},
        {TileFailure::Stopped, u"загрузка прервана"},
    };
    QStringList parts;
    for (const Reason &reason : reasons) {
        const int count = m_byReason[int(reason.failure)] + (reason.failure == TileFailure::Stopped ? unsettled : 0);
        if (count > 0)
            parts.append(QStringLiteral("%1 (%2)").arg(QString::fromUtf16(reason.text)).arg(count));
    }
    return QStringLiteral("Не загружено блоков: %1 из %2 — %3")
        .arg(m_failed + unsettled)
        .arg(qMax(m_total, m_missing))
        .arg(parts.join(QStringLiteral(", ")));
}

ParallelTileFetch::ParallelTileFetch(std::vector<const TileRequest *> tiles, int workers,
                                     const std::atomic<int32_t> &stop, Download download)
    : m_tiles(std::move(tiles))
    , m_stop(stop)
    , m_download(std::move(download))
{
    // Between 1 and the smaller of MostWorkers and the tile count: asking for 20 workers for 3
    // tiles gives 3, and asking for 0 gives 1.
    const int count = std::clamp<int>(workers, 1, std::min<int>(MostWorkers, int(std::max<size_t>(m_tiles.size(), 1))));
    for (int i = 0; i < count; ++i) {
        try {
            // Holding the lock while the thread starts keeps its closing decrement of the running
            // count from coming before this increment.
            const std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this] { work(); });
            ++m_running;
        } catch (const std::system_error &) {
            break; // no more threads to be had: fewer workers do it all
        }
    }
    if (m_workers.empty()) {
        // Not one thread: the owner's thread fetches, one tile at a time.
        m_running = 1;
        work();
    }
}

ParallelTileFetch::~ParallelTileFetch()
{
    for (std::thread &worker : m_workers)
        worker.join();
}

void ParallelTileFetch::work()
{
    for (;;) {
        size_t index = 0;
        {
            const std::lock_guard lock(m_mutex);
            // Stop is read only between tiles, so a download already under way always runs to its
            // end.
            if (m_next >= m_tiles.size() || m_stop.load(std::memory_order_relaxed) != 0)
                break;
            index = m_next++;
        }
        const int32_t status = m_download(*m_tiles[index]);
        {
            const std::lock_guard lock(m_mutex);
            m_results.push_back({int(index), status});
        }
        m_arrived.notify_all();
    }
    {
        const std::lock_guard lock(m_mutex);
        --m_running;
    }
    m_arrived.notify_all();
}

std::vector<ParallelTileFetch::Result> ParallelTileFetch::take()
{
    std::unique_lock lock(m_mutex);
    // An empty vector comes back only when every worker has ended with nothing left queued.
    m_arrived.wait(lock, [this] { return !m_results.empty() || m_running == 0; });
    std::vector<Result> results(m_results.begin(), m_results.end());
    m_results.clear();
    return results;
}
