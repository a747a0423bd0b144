// Reads the current trip's TrackCrdsArray of the calling connection as one
// shared, immutable block of doubles, without copying it element by element
// and without the D-Bus array size limit.
//
// The server hands the block over as a sealed memfd (TrackCrdsBlock method);
// it is mapped read-only here and stays mapped while the TrackBlock lives.
// The call goes through the given QDBusConnection, so the server answers for
// the same selections (GroupIndex, TripIndex, ...) as the caller's other calls.
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QDBusConnection;

namespace kestrava {

class TrackBlock {
public:
    ~TrackBlock();
    TrackBlock(const TrackBlock &) = delete;
    TrackBlock &operator=(const TrackBlock &) = delete;

    // count() doubles, five per point (layout in kestrava/interface.h);
    // null when count() is 0.
    const double *data() const { return m_data; }
    qsizetype count() const { return m_count; }
    qsizetype points() const { return m_count / 5; }

private:
    friend std::shared_ptr<const TrackBlock> readTrackCrdsArray(QDBusConnection &, QString *, int);
    TrackBlock(const double *data, qsizetype count)
        : m_data(data)
        , m_count(count)
    {
    }
    const double *m_data;
    qsizetype m_count;
};

// Null with *error set (the server's D-Bus error message, or why the block
// could not be used). timeoutMs -1: the connection's default.
std::shared_ptr<const TrackBlock> readTrackCrdsArray(QDBusConnection &connection, QString *error, int timeoutMs = -1);

} // namespace kestrava
