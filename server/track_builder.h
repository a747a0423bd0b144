#pragma once

#include "track_data.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <functional>

class QDateTimeEdit;
class QListWidget;

// "dd.mm.yyyy hh:mm:ss" with the system's time separator, as the tracking
// server expects a period's ends.
QString PeriodText(const QDate &date, const QTime &time);
QChar SystemTimeSeparator();

// Builds the tracks and event lists of the checked vehicles for a period.
// The wait for each computation keeps the window alive: events are processed
// while the server computes, the build reports its progress, can be
// cancelled, and gives up on a vehicle after a time limit.
class TTrackBuild
{
public:
    std::function<void(int done, int total)> OnProgress;
    int TimeoutMs = 120000; // the longest wait for one vehicle's computation
    int PollMs = 10;

    bool running() const { return m_running; }
    bool cancelled() const { return m_cancelled; }
    void cancel() { m_cancelled = true; }

    // tracks is emptied by the caller; the event lists are cleared here.
    void BuildTracks(TTrackList &tracks, QListWidget *cars, const QDateTimeEdit *dateBegin,
                     const QDateTimeEdit *timeBegin, const QDateTimeEdit *dateEnd,
                     const QDateTimeEdit *timeEnd);

private:
    enum class WaitResult { Done, Cancelled, TimedOut };
    WaitResult waitForComputation();
    void buildVehicle(TTrackList &tracks, int itemIndex);

    bool m_running = false;
    bool m_cancelled = false;
};

// Reads the twelve entry lists of the server's current trip into rows 1 to
// 12 of EventLists.
void ReadTripEntries();
void ReadEntryList(const QString &typeName, const QString &kindName, QList<TPointDouble> &list);
