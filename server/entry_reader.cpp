/*
 * Reads a trip's entry lists as pipelined batches of server calls and turns the replies into
 * points. read sends, per entry, an index write and four or five reads, and buffers their tickets
 * in the m_sent chunk. When a chunk fills, the chunk sent before it is collected and the two swap,
 * so at most two chunks are in flight. Each chunk remembers which list its points belong to, so a
 * chunk collected during the next list's read still fills its own list. finish must follow the
 * last read to collect the final chunk.
 */
#include "server/entry_reader.h"

#include <kestrava/interface.h>

#include <QtGlobal>

#include <limits>

#include <stdexcept>
#include <utility>

TEntryReader::TEntryReader(TKestravaAutomation *proxy)
    : m_proxy(proxy)
{
}

TEntryReader::~TEntryReader() = default;

void TEntryReader::append(Chunk &chunk)
{
    for (const EntryReads &entry : std::as_const(chunk.reads)) {
        const auto latitude = m_proxy->collect(entry.latitude);
        const auto longitude = m_proxy->collect(entry.longitude);
        // A failed time or speed read becomes NaN rather than dropping the entry.
        const auto known = [this](TKestravaAutomation::Ticket ticket) {
            const auto result = m_proxy->collect(ticket);
            return result.ok ? result.value.toDouble() : std::numeric_limits<double>::quiet_NaN();
        };
        TPointDouble point;
        point.StartTime = known(entry.startTime);
        point.EndTime = known(entry.endTime);
        if (entry.maxSpeed)
            point.MaxSpeed = known(entry.maxSpeed);
        // Only an entry with both coordinates becomes a point; its other reads have been collected
        // in any case.
        if (latitude.ok && longitude.ok) {
            point.x = longitude.value.toDouble();
            point.y = latitude.value.toDouble();
            chunk.list->append(point);
        }
    }
    chunk.reads.clear();
}

void TEntryReader::collect(Chunk &chunk)
{
    if (chunk.reads.isEmpty())
        return;
    m_proxy->await(chunk.reads.constLast().last());
    append(chunk);
}

void TEntryReader::keepWhatWasRead()
{
    m_proxy->discardPending();
    append(m_collecting);
    append(m_sent);
}

void TEntryReader::read(const QString &typeName, const QString &kindName, QList<TPointDouble> &list)
{
    const bool speeding = typeName == QLatin1String(kestrava::kListOverSpeed);
    // An index write plus four reads, and a fifth for speeding lists. Halving the call limit lets
    // two chunks fit: with MaxCallsInFlight at 60, chunks hold 6 entries, or 5 for speeding.
    const int callsPerEntry = speeding ? 6 : 5;
    const int chunkSize = qMax(1, m_proxy->MaxCallsInFlight / (2 * callsPerEntry));
    try {
        m_proxy->setTripEntriesListTypeName(typeName);
        m_proxy->setTripEntriesListKindName(kindName);
        const int32_t entries = m_proxy->TripEntriesNum();
        collect(m_collecting); // the previous list's last chunk: its replies are in
        if (entries < 0) {
            throw std::runtime_error(QStringLiteral("The server reported %1 entries in the list \"%2\"")
                                         .arg(QString::number(entries), typeName)
                                         .toStdString());
        }
        list.reserve(list.size() + entries);
        m_sent.list = &list;
        for (int32_t e = 1; e <= entries; ++e) {
            m_proxy->setEntryIndex(e);
            EntryReads reads{};
            reads.latitude = m_proxy->sendEntryStartLatitude();
            reads.longitude = m_proxy->sendEntryStartLongitude();
            reads.startTime = m_proxy->sendEntryStartTime();
            reads.endTime = m_proxy->sendEntryEndTime();
            if (speeding)
                reads.maxSpeed = m_proxy->sendEntryMaxSpeed();
            m_sent.reads.append(reads);
            if (m_sent.reads.size() == chunkSize || e == entries) {
                collect(m_collecting);
                // After the swap, m_collecting holds the chunk just sent and m_sent holds the
                // emptied one, which is pointed at this list again.
                std::swap(m_collecting, m_sent);
                m_sent.list = &list;
            }
        }
    } catch (...) {
        // keepWhatWasRead drops the calls still in flight. Collecting both chunks then finds only
        // replies already taken in, and a missing reply yields the same empty result as a failed
        // read, so only entries whose coordinates had arrived become points.
        keepWhatWasRead();
        throw;
    }
}

void TEntryReader::finish()
{
    try {
        collect(m_collecting);
    } catch (...) {
        keepWhatWasRead();
        throw;
    }
}
