/*
 * Builds tracks and event lists for the checked vehicles by driving the tracking server through
 * ServerProxy. BuildTracks takes a snapshot of the checked rows and locks the list. For each
 * vehicle it starts the server's computation and polls until it ends; buildVehicle then wraps trip
 * 1's coordinate block as a track, and ReadTripEntries fills the twelve event lists, stamped with
 * the vehicle's row. cancel() can arrive from the window during any wait, and the outcome texts
 * report how the build ended.
 */
#include "server/track_builder.h"

#include "dialogs/dialogs.h"
#include "server/cars_list.h"
#include "server/entry_reader.h"
#include "server/kestrava_automation.h"
#include "server/server_errors.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <stdexcept>

namespace {

// Entry i of the EntryLists table is read into EventLists[i] by ReadTripEntries.
struct EntryListName {
    const char *type;
    const char *kind;
};

// Rows 1 to 12 of the event lists and the server lists that fill them.
const EntryListName EntryLists[12] = {
    {kestrava::kListParks, ""},        {kestrava::kListBlinds, ""},       {kestrava::kListPowerOff, ""},
    {kestrava::kListOverSpeed, ""},    {kestrava::kListSensorOn, "num1"}, {kestrava::kListSensorOn, "num2"},
    {kestrava::kListSensorOn, "num3"}, {kestrava::kListSensorOn, "num4"}, {kestrava::kListSensorOn, "num5"},
    {kestrava::kListSensorOn, "num6"}, {kestrava::kListSensorOn, "num7"}, {kestrava::kListSensorOn, "num8"},
};

// Throws a plain runtime_error, which BuildTracks shows for the one vehicle before going on with
// the next, unlike EServerLost or ECallAborted.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

QChar SystemTimeSeparator()
{
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // Finds the first hour letter in the locale's short time format, skips the rest of that run of
    // h's and takes the next character as the separator. A letter or space there yields ':', so
    // "HH.mm" gives '.' and "h:mm AP" gives ':'. With no h at all, indexOf returns -1 and the loop
    // does not run.
    const qsizetype hours = format.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    for (qsizetype i = hours + 1; hours >= 0 && i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c.toLower() != QLatin1Char('h'))
            return c.isLetter() || c.isSpace() ? QLatin1Char(':') : c;
    }
    return QLatin1Char(':');
}

QString PeriodText(const QDate &date, const QTime &time)
{
    // Day, month, hour, minute and second are padded to two digits and the year to four, so day 5
    // becomes 05 and hour 9 becomes 09.
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    const QString separator = SystemTimeSeparator();
    return two(date.day()) + QLatin1Char('.') + two(date.month()) + QLatin1Char('.') +
        QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + QLatin1Char(' ') + two(time.hour()) +
        separator + two(time.minute()) + separator + two(time.second());
}

void ReadEntryList(const QString &typeName, const QString &kindName, QList<TPointDouble> &list)
{
    TEntryReader reader(ServerProxy);
    reader.read(typeName, kindName, list);
    reader.finish();
}

void ReadTripEntries()
{
    // All twelve lists go through one reader, which is finished once, after the last read.
    TEntryReader reader(ServerProxy);
    for (int row = 0; row < 12; ++row) {
        reader.read(QString::fromLatin1(EntryLists[row].type), QString::fromLatin1(EntryLists[row].kind),
                    EventLists[row]);
    }
    reader.finish();
}

TTrackBuild::WaitResult TTrackBuild::waitForComputation()
{
    QElapsedTimer waited;
    waited.start();
    // ComputingBusy is a checked read, so a lost server or an aborted call raises out of this loop
    // instead of returning.
    while (ServerProxy->ComputingBusy() != 0) {
        // Cancellation is tested before the time limit, so an Esc that comes after the limit still
        // counts as cancelled.
        if (m_cancelled)
            return WaitResult::Cancelled;
        if (waited.elapsed() > TimeoutMs)
            return WaitResult::TimedOut;
        // Keep the window painted and responsive (Esc cancels) while waiting;
        // the server's end-of-computation event cuts the pause short.
        QEventLoop pause;
        QTimer::singleShot(PollMs, &pause, &QEventLoop::quit);
        QObject::connect(ServerProxy, &TKestravaAutomation::computingEnded, &pause, &QEventLoop::quit);
        pause.exec();
    }
    // A cancel that arrived during the last pause wins even when the computation has just
    // finished.
    return m_cancelled ? WaitResult::Cancelled : WaitResult::Done;
}

void TTrackBuild::buildVehicle(TTrackList &tracks, int itemIndex)
{
    // Trip 1 is selected first, because both the block read and the point count refer to the
    // current trip.
    ServerProxy->setTripIndex(1);
    const std::shared_ptr<const kestrava::TrackBlock> block = ServerProxy->TrackCrdsArray();
    const int32_t points = ServerProxy->TripCrdEntriesNum();
    if (points < 0)
        fail(QStringLiteral("The server reported %1 track points").arg(points));
    // The product is taken in 64 bits. The block may hold more values, and only the first points
    // times stride are used; with a stride of S, 100 points need at least 100·S doubles.
    const qint64 doubles = qint64(points) * kestrava::kTrackStride;
    if (!block)
        fail(QStringLiteral("The server's track is not an array of doubles"));
    if (qint64(block->count()) < doubles) {
        fail(QStringLiteral("The server's track holds %1 values, fewer than %2 for %3 points")
                 .arg(block->count())
                 .arg(doubles)
                 .arg(points));
    }
    auto track = std::make_shared<TTrackArray>();
    // The track uses the block's storage without copying, and Owner keeps the block alive for as
    // long as the track lives.
    track->Coords = block->data();
    track->Count = int32_t(doubles);
    track->ItemIndex = itemIndex;
    track->Owner = block;
    // The track is appended and counted before the event lists are read, so a failure while
    // reading entries still leaves this vehicle's track in the list.
    tracks.append(std::move(track));
    ++m_outcome.built;
    // The event lists pool every vehicle's events; each keeps whose it is.
    std::array<qsizetype, EventListCount> before{};
    for (int row = 0; row < EventListCount; ++row)
        before[row] = EventLists[row].size();
    // stamp sets ItemIndex on every entry added since the counts were taken. It also runs when
    // ReadTripEntries throws, so entries read before the failure carry their vehicle too.
    const auto stamp = [&] {
        for (int row = 0; row < EventListCount; ++row) {
            for (qsizetype i = before[row]; i < EventLists[row].size(); ++i)
                EventLists[row][i].ItemIndex = itemIndex;
        }
    };
    try {
        ReadTripEntries();
    } catch (...) {
        stamp();
        throw;
    }
    stamp();
}

void TTrackBuild::cancel()
{
    m_cancelled = true;
    // The abort is sent only while a build runs. The pending wait then raises ECallAborted, which
    // BuildTracks turns into a Cancelled outcome.
    if (m_running && ServerProxy)
        ServerProxy->abortPendingCalls();
}

QString ServerStoppedMessage()
{
    return QStringLiteral("Сервер слежения остановлен. Построение прервано; "
                          "треки, прочитанные до этого, сохранены.");
}

QString ServerNotRespondingMessage()
{
    return QStringLiteral("Сервер слежения не отвечает. Построение прервано; "
                          "треки, прочитанные до этого, сохранены.");
}

QString BuildOutcomeText(const TBuildOutcome &outcome, bool mapOpen)
{
    QString text = BuildOutcomeText(outcome);
    // Tracks drawn over no map are not seen at all: say what is missing.
    if (!mapOpen && outcome.built > 0)
        return text + QStringLiteral(". Треки построены; чтобы их увидеть, откройте карту");
    return text;
}

QString BuildOutcomeText(const TBuildOutcome &outcome)
{
    using End = TBuildOutcome::End;
    const QString counts = QStringLiteral("построено %1 из %2, без поездок за период: %3")
                               .arg(outcome.built)
                               .arg(outcome.checked)
                               .arg(outcome.withoutTrip);
    // None gives an empty text, and NothingChecked has no counts; every other ending carries the
    // counts.
    switch (outcome.end) {
    case End::None:
        return {};
    case End::NothingChecked:
        return QStringLiteral("Не отмечено ни одной машины");
    case End::Finished:
        return QStringLiteral("Готово: ") + counts;
    case End::Cancelled:
        return QStringLiteral("Построение отменено: ") + counts;
    case End::ServerStopped:
        return QStringLiteral("Сервер слежения остановлен: ") + counts;
    case End::ServerNotResponding:
        return QStringLiteral("Сервер слежения не отвечает, построение прервано: ") + counts;
    case End::Failed:
        return QStringLiteral("Построение прервано ошибкой: ") + counts;
    }
    // Reached only for a value outside the enumeration.
    return {};
}

namespace {

// Check boxes and headings take no clicks while a build runs; the items'
// own flags come back when it ends.
class ListLock {
public:
    explicit ListLock(QListWidget *list)
        : m_list(list)
    {
        // Each item's flags are saved by position before enabled and checkable are cleared, so the
        // destructor can restore them exactly.
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem *item = list->item(i);
            m_flags.append(item->flags());
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
        }
    }
    ~ListLock()
    {
        // The QPointer is null if the list was deleted during the build. The loop also stops at
        // the shorter of the current item count and the saved flags.
        if (!m_list)
            return;
        for (int i = 0; i < m_list->count() && i < m_flags.size(); ++i)
            m_list->item(i)->setFlags(m_flags.at(i));
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    QPointer<QListWidget> m_list;
    QList<Qt::ItemFlags> m_flags;
};

// A checked row and its parameters, copied at the start, so later edits of the list do not reach
// the build.
struct Vehicle {
    int row;
    TCarsParams params;
};

} // namespace

void TTrackBuild::BuildTracks(TTrackList &tracks, QListWidget *cars, const QDateTimeEdit *dateBegin,
                              const QDateTimeEdit *timeBegin, const QDateTimeEdit *dateEnd,
                              const QDateTimeEdit *timeEnd)
{
    m_running = true;
    m_cancelled = false;
    m_outcome = {};
    m_outcome.end = TBuildOutcome::End::Failed; // unless it ends below
    // Running clears m_running on every way out, including an exception that leaves the function;
    // ListLock restores the list in the same way.
    struct Running {
        bool &flag;
        ~Running() { flag = false; }
    } running{m_running};

    const QString start = PeriodText(dateBegin->date(), timeBegin->time());
    const QString end = PeriodText(dateEnd->date(), timeEnd->time());
    ClearEventLists();

    // The vehicles, and so the total, are fixed here.
    QList<Vehicle> vehicles;
    for (int i = 0; i < cars->count(); ++i) {
        if (!IsHeaderItem(cars, i) && cars->item(i)->checkState() == Qt::Checked)
            vehicles.append({i, cars->item(i)->data(CarsListRole::Params).value<TCarsParams>()});
    }
    m_outcome.checked = int(vehicles.size());
    if (vehicles.isEmpty()) {
        m_outcome.end = TBuildOutcome::End::NothingChecked;
        return;
    }
    // The lock is taken only when there is something to build, and its destructor restores the
    // check boxes on return or unwind.
    const ListLock lock(cars);
    // After a loss in an earlier build, the next call connects to whichever instance now owns the
    // server's name.
    ServerProxy->beginConversation();

    const int total = int(vehicles.size());
    int done = 0;
    try {
        for (const Vehicle &vehicle : std::as_const(vehicles)) {
            if (m_cancelled)
                break;
            ServerProxy->StartComputing(vehicle.params.GroupFileName, vehicle.params.Device, start, end,
                                        QStringLiteral("GSM"), 0);
            // Progress is reported after the computation has started and before the wait, with
            // done counting the vehicles finished so far.
            if (OnProgress)
                OnProgress(done, total);
            const WaitResult waited = waitForComputation();
            if (waited == WaitResult::Cancelled)
                break;
            // done counts a vehicle that timed out, had no trip, was built or failed alike; a
            // cancelled wait leaves it uncounted.
            ++done;
            if (waited == WaitResult::TimedOut) {
                // The message names the vehicle by its list text and gives the limit in whole
                // seconds, 120 for the default 120000 ms; the build then moves on to the next
                // vehicle.
                Dialogs::showMessage(QStringLiteral("Ошибка"),
                                     QStringLiteral("%1: сервер не закончил расчёт за %2 с")
                                         .arg(cars->item(vehicle.row)->text(), QString::number(TimeoutMs / 1000)));
                continue;
            }
            if (ServerProxy->TripsNum() <= 0) {
                ++m_outcome.withoutTrip;
                continue;
            }
            try {
                buildVehicle(tracks, vehicle.row);
            } catch (const EServerLost &) {
                throw;
            } catch (const ECallAborted &) {
                throw;
            } catch (const std::exception &error) {
                Dialogs::showMessage(QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
                Dialogs::showMessage(QString(), QString::number(ServerProxy->TripsNum()));
            }
        }
        // Waits for the replies of calls still in flight, so the build ends with none outstanding.
        // A loss detected here still ends as ServerStopped or ServerNotResponding.
        ServerProxy->collectAll();
        m_outcome.end = m_cancelled ? TBuildOutcome::End::Cancelled : TBuildOutcome::End::Finished;
    } catch (const ECallAborted &) {
        m_outcome.end = TBuildOutcome::End::Cancelled;
    } catch (const EServerLost &lost) {
        // One box for the whole build; what was read before stays.
        const bool hung = lost.reason() == EServerLost::Reason::NotResponding;
        m_outcome.end = hung ? TBuildOutcome::End::ServerNotResponding : TBuildOutcome::End::ServerStopped;
        Dialogs::showError(hung ? ServerNotRespondingMessage() : ServerStoppedMessage());
    }
    // The final progress reports the vehicles done for every ending caught here. An exception of
    // any other type skips it and leaves the outcome as Failed.
    if (OnProgress)
        OnProgress(done, total);
}
