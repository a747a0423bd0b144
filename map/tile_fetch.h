#pragma once

#include "engines/engine_abi.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Why a tile of the view did not arrive, as the status bar tells it.
enum class TileFailure {
    None, // it arrived
    Denied, // 403
    NotFound, // 404
    NoConnection, // no answer, refused, timed out, or the source rests after such failures
    ServerError, // any other answer: 5xx, a body that is not a tile
    Stopped, // the render was stopped before it arrived
};
TileFailure ClassifyTileResult(int32_t status);

// The results of one render's downloads and the texts they give panel 0.
class TileDownloadTally {
public:
    // missing of the view's total tiles were not cached when the render began.
    TileDownloadTally(int missing, int total)
        : m_missing(missing)
        , m_total(total)
    {
    }
    void add(int32_t status);
    int settled() const { return m_settled; }
    // "Загрузка блока - N%": settled tiles of those missing at the start,
    // which only grows while the render runs.
    QString progressText() const;
    int percent() const;
    // "Загрузка выполнена" when every missing tile arrived; otherwise how
    // many of the view's tiles did not, and why.
    QString finalText() const;
    bool allArrived() const { return m_failed == 0 && m_settled == m_missing; }

private:
    int m_missing;
    int m_total;
    int m_settled = 0;
    int m_failed = 0;
    int m_byReason[6] = {};
};

// Texts of panel 0 during tile downloads.
QString TileDownloadingText();
QString TileDownloadedText();

// Fetches tiles on `workers` threads of its own (the engine's connection
// limit per server), so that one tile that stalls holds back no other. The
// results come back to the owner's thread, one or several at a time, in the
// order they arrive. Each worker stops when the stop flag is set: the
// engine ends a download within about 50 ms of it.
class ParallelTileFetch {
public:
    struct Result {
        int index; // into the list given to the constructor
        int32_t status;
    };
    using Download = std::function<int32_t(const TileRequest &tile)>;

    // tiles: the requests to fetch; they must live until the fetch is destroyed.
    ParallelTileFetch(std::vector<const TileRequest *> tiles, int workers, const std::atomic<int32_t> &stop,
                      Download download);
    ~ParallelTileFetch(); // waits for the workers
    ParallelTileFetch(const ParallelTileFetch &) = delete;
    ParallelTileFetch &operator=(const ParallelTileFetch &) = delete;

    // Waits for results and hands over those that have come; empty once
    // every worker has ended.
    std::vector<Result> take();

private:
    void work();

    const std::vector<const TileRequest *> m_tiles;
    const std::atomic<int32_t> &m_stop;
    const Download m_download;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    size_t m_next = 0;
    int m_running = 0;
    std::deque<Result> m_results;
    std::vector<std::thread> m_workers;
};
