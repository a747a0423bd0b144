#pragma once

#include "server/kestrava_automation.h"
#include "tracks/track_data.h"

#include <QList>
#include <QString>

// Reads entry lists of the server's current trip, one after another, with
// the calls of the usual conversation (type, kind, TripEntriesNum, then per
// entry EntryIndex, EntryStartLatitude, EntryStartLongitude, EntryStartTime,
// EntryEndTime, and for speeding EntryMaxSpeed) sent without
// waiting for each reply: the server answers one connection's calls in the
// order sent, so every reply belongs to the index written just before it.
//
// Entries go out in chunks; at most two are in flight, one being sent and
// the one before it being collected. A list's last chunk is collected with
// the next list's TripEntriesNum, whose reply comes after it anyway.
// A position that could not be read is left out of its list (a time or
// speed that could not be read stays unknown); on an error the points read
// before it stay.
class TEntryReader {
public:
    explicit TEntryReader(TKestravaAutomation *proxy);
    ~TEntryReader();
    TEntryReader(const TEntryReader &) = delete;
    TEntryReader &operator=(const TEntryReader &) = delete;

    void read(const QString &typeName, const QString &kindName, QList<TPointDouble> &list);
    // Collects what is still in flight.
    void finish();

private:
    struct EntryReads {
        TKestravaAutomation::Ticket latitude;
        TKestravaAutomation::Ticket longitude;
        TKestravaAutomation::Ticket startTime;
        TKestravaAutomation::Ticket endTime;
        TKestravaAutomation::Ticket maxSpeed; // 0: not asked
        TKestravaAutomation::Ticket last() const { return maxSpeed ? maxSpeed : endTime; }
    };
    struct Chunk {
        QList<EntryReads> reads;
        QList<TPointDouble> *list = nullptr;
    };
    void collect(Chunk &chunk);
    void append(Chunk &chunk);
    void keepWhatWasRead();

    TKestravaAutomation *m_proxy;
    Chunk m_sent;
    Chunk m_collecting;
};
