/*
 * Asks the server, over the caller's own D-Bus connection, for a descriptor and an element count,
 * and checks that the descriptor is a memfd sealed against writes and resizing that holds at least
 * the announced doubles. It then maps it read-only into a TrackBlock. The shared_ptr handed out
 * keeps the mapping alive until its last holder lets go, and the destructor then unmaps it.
 */
#include <kestrava/trackblock.h>

#include <kestrava/interface.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace kestrava {

namespace {

// Every failure path goes through here, so callers may pass a null error pointer.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

TrackBlock::~TrackBlock()
{
    // The length unmapped is count times sizeof(double), the same byte count that was mapped; the
    // empty block holds no mapping and is skipped.
    if (m_data)
        ::munmap(const_cast<double *>(m_data), static_cast<std::size_t>(m_count) * sizeof(double));
}

std::shared_ptr<const TrackBlock> readTrackCrdsArray(QDBusConnection &connection, QString *error, int timeoutMs)
{
    if (!connection.isConnected()) {
        setError(error, QStringLiteral("not connected to the bus"));
        return nullptr;
    }
    // The reply carries a Unix file descriptor, so a connection that cannot pass one is refused
    // before any call is made.
    if (!(connection.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        setError(error, QStringLiteral("this bus connection cannot pass file descriptors"));
        return nullptr;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kBusName), QLatin1String(kObjectPath), QLatin1String(kInterface),
                                       QLatin1String(kMethodTrackCrdsBlock));
    const QDBusMessage reply = connection.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        setError(error, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
        return nullptr;
    }
    // In D-Bus signatures "h" is a Unix file descriptor and "x" a signed 64-bit integer, here the
    // count of doubles.
    if (reply.signature() != QLatin1String("hx")) {
        setError(
            error,
            QStringLiteral("unexpected reply (%1) to %2").arg(reply.signature(), QLatin1String(kMethodTrackCrdsBlock)));
        return nullptr;
    }
    const auto fd = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
    const qlonglong count = reply.arguments().at(1).toLongLong();
    // A count that is not a whole number of points is refused; with five doubles per point, 10
    // doubles are two points and 80 bytes.
    if (!fd.isValid() || count < 0 || count % kTrackStride != 0) {
        setError(error, QStringLiteral("invalid track block"));
        return nullptr;
    }
    // Only a block sealed against writes and resizing is immutable for as long as we map it.
    const int seals = ::fcntl(fd.fileDescriptor(), F_GET_SEALS);
    const int needed = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
    struct stat st = {};
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
    // The size test keeps the mapping inside the file, and the shrink seal keeps it inside while
    // mapped.
    if (seals < 0 || (seals & needed) != needed || ::fstat(fd.fileDescriptor(), &st) != 0 ||
        static_cast<std::size_t>(st.st_size) < bytes) {
        setError(error, QStringLiteral("track block is not a sealed memfd of the announced size"));
        return nullptr;
    }
    // An empty block is returned without mapping, as mmap rejects a length of zero.
    if (count == 0)
        return std::shared_ptr<const TrackBlock>(new TrackBlock(nullptr, 0));
    void *p = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd.fileDescriptor(), 0);
    if (p == MAP_FAILED) {
        setError(error, QStringLiteral("cannot map the track block"));
        return nullptr;
    }
    // The descriptor closes with `fd`; the mapping stays valid on its own.
    return std::shared_ptr<const TrackBlock>(
        new TrackBlock(static_cast<const double *>(p), static_cast<qsizetype>(count)));
}

} // namespace kestrava
