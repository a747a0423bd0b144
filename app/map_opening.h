// Opening a vector map off the window's thread: the engine reads the file on
// a thread of its own while the window goes on; the progress shows in the
// status bar, another open or the window's close gives the reading up, and
// the map shown before stays until the new one is ready. A file that is no
// map, or cannot be read, gets an error box naming it and the reason.
#pragma once

#include "map/vector_map_view.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QTimer;

class MapOpening : public QObject {
    Q_OBJECT

public:
    explicit MapOpening(QObject *parent = nullptr);
    ~MapOpening() override;

    // Starts opening `path`, giving up any open still running. A problem
    // found before reading (not a regular file, too large) is shown at once.
    void open(const QString &path);
    // Gives up the open still running; true while one was or a reading given
    // up before has not yet ended (finished() follows).
    bool cancel();
    bool running() const { return m_job != nullptr; }

signals:
    // "Открытие карты …: N %" while reading; empty when done.
    void statusChanged(const QString &text);
    // The open has ended: shown, failed (after its box) or given up.
    void finished(bool shown, const QString &path);

private:
    struct Job {
        QString path;
        std::atomic<int32_t> stop{0};
        std::atomic<int> progress{0};
        std::atomic<bool> done{false};
        VectorMapFile result;
        std::thread thread;
    };
    void poll();
    void fail(const QString &path, const QString &reason);

    std::unique_ptr<Job> m_job;
    std::unique_ptr<Job> m_abandoned; // given up, still reading its last block
    QTimer *m_timer = nullptr;
};
