#pragma once

#include "tracks/track_data.h"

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

// How the last build ended, for the status bar.
struct TBuildOutcome {
    enum class End {
        None, // no build yet
        NothingChecked,
        Finished,
        Cancelled, // Esc or a close request
        ServerStopped, // the tracking server went away during the build
        ServerNotResponding, // the tracking server stopped answering during the build
        Failed, // an error left the build (a failed read answered Yes)
    };
    End end = End::None;
    int checked = 0; // vehicles the build set out to do
    int built = 0; // of them, with a track
    int withoutTrip = 0; // of them, with no trip in the period
};
QString BuildOutcomeText(const TBuildOutcome &outcome);
// The same, with a hint to open a map when tracks were built with none open.
QString BuildOutcomeText(const TBuildOutcome &outcome, bool mapOpen);

// Builds the tracks and event lists of the checked vehicles for a period.
// The vehicles are those checked when the build starts; the list cannot be
// changed until it ends. Every wait keeps the window alive: events are
// processed while the server computes or answers, the build reports its
// progress, can be cancelled (which also ends a call in progress), and gives
// up on a vehicle after a time limit.
class TTrackBuild {
public:
    std::function<void(int done, int total)> OnProgress;
    int TimeoutMs = 120000; // the longest wait for one vehicle's computation
    int PollMs = 10;

    bool running() const { return m_running; }
    bool cancelled() const { return m_cancelled; }
    void cancel();
    const TBuildOutcome &outcome() const { return m_outcome; }

    // tracks is emptied by the caller; the event lists are cleared here.
    void BuildTracks(TTrackList &tracks, QListWidget *cars, const QDateTimeEdit *dateBegin,
                     const QDateTimeEdit *timeBegin, const QDateTimeEdit *dateEnd, const QDateTimeEdit *timeEnd);

private:
    enum class WaitResult { Done, Cancelled, TimedOut };
    WaitResult waitForComputation();
    void buildVehicle(TTrackList &tracks, int itemIndex);

    bool m_running = false;
    bool m_cancelled = false;
    TBuildOutcome m_outcome;
};

// The box that ends a build whose server went away, or stopped answering.
QString ServerStoppedMessage();
QString ServerNotRespondingMessage();

// Reads the twelve entry lists of the server's current trip into rows 1 to
// 12 of EventLists. An entry whose position could not be read is left out.
void ReadTripEntries();
void ReadEntryList(const QString &typeName, const QString &kindName, QList<TPointDouble> &list);
