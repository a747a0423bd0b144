#include "track_builder.h"

#include "cars_list.h"
#include "dialogs.h"
#include "kestrava_automation.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QLocale>
#include <QTimer>

#include <stdexcept>

namespace {

struct EntryListName {
    const char *type;
    const char *kind;
};

// Rows 1 to 12 of the event lists and the server lists that fill them.
const EntryListName EntryLists[12] = {
    {kestrava::kListParks, ""},        {kestrava::kListBlinds, ""},
    {kestrava::kListPowerOff, ""},     {kestrava::kListOverSpeed, ""},
    {kestrava::kListSensorOn, "num1"}, {kestrava::kListSensorOn, "num2"},
    {kestrava::kListSensorOn, "num3"}, {kestrava::kListSensorOn, "num4"},
    {kestrava::kListSensorOn, "num5"}, {kestrava::kListSensorOn, "num6"},
    {kestrava::kListSensorOn, "num7"}, {kestrava::kListSensorOn, "num8"},
};

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

int checkedVehicles(const QListWidget *cars)
{
    int count = 0;
    for (int i = 0; i < cars->count(); ++i) {
        if (!IsHeaderItem(cars, i) && cars->item(i)->checkState() == Qt::Checked)
            ++count;
    }
    return count;
}

} // namespace

QChar SystemTimeSeparator()
{
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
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
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    const QString separator = SystemTimeSeparator();
    return two(date.day()) + QLatin1Char('.') + two(date.month()) + QLatin1Char('.') +
           QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + QLatin1Char(' ') +
           two(time.hour()) + separator + two(time.minute()) + separator + two(time.second());
}

void ReadEntryList(const QString &typeName, const QString &kindName, QList<TPointDouble> &list)
{
    ServerProxy->setTripEntriesListTypeName(typeName);
    ServerProxy->setTripEntriesListKindName(kindName);
    const int32_t entries = ServerProxy->TripEntriesNum();
    if (entries < 0)
        fail(QStringLiteral("The server reported %1 entries in the list \"%2\"").arg(entries).arg(typeName));
    for (int32_t e = 1; e <= entries; ++e) {
        ServerProxy->setEntryIndex(e);
        TPointDouble point;
        point.y = ServerProxy->EntryStartLatitude();
        point.x = ServerProxy->EntryStartLongitude();
        list.append(point);
    }
}

void ReadTripEntries()
{
    for (int row = 0; row < 12; ++row) {
        ReadEntryList(QString::fromLatin1(EntryLists[row].type),
                      QString::fromLatin1(EntryLists[row].kind), EventLists[row]);
    }
}

TTrackBuild::WaitResult TTrackBuild::waitForComputation()
{
    QElapsedTimer waited;
    waited.start();
    while (ServerProxy->ComputingBusy() != 0) {
        if (m_cancelled)
            return WaitResult::Cancelled;
        if (waited.elapsed() > TimeoutMs)
            return WaitResult::TimedOut;
        // Keep the window painted and responsive (Esc cancels) while waiting.
        QEventLoop pause;
        QTimer::singleShot(PollMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return m_cancelled ? WaitResult::Cancelled : WaitResult::Done;
}

void TTrackBuild::buildVehicle(TTrackList &tracks, int itemIndex)
{
    ServerProxy->setTripIndex(1);
    const std::shared_ptr<const kestrava::TrackBlock> block = ServerProxy->TrackCrdsArray();
    const int32_t points = ServerProxy->TripCrdEntriesNum();
    if (points < 0)
        fail(QStringLiteral("The server reported %1 track points").arg(points));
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
    track->Coords = block->data();
    track->Count = int32_t(doubles);
    track->ItemIndex = itemIndex;
    track->Owner = block;
    tracks.append(std::move(track));
    ReadTripEntries();
}

void TTrackBuild::BuildTracks(TTrackList &tracks, QListWidget *cars, const QDateTimeEdit *dateBegin,
                              const QDateTimeEdit *timeBegin, const QDateTimeEdit *dateEnd,
                              const QDateTimeEdit *timeEnd)
{
    m_running = true;
    m_cancelled = false;
    struct Running {
        bool &flag;
        ~Running() { flag = false; }
    } running{m_running};

    const QString start = PeriodText(dateBegin->date(), timeBegin->time());
    const QString end = PeriodText(dateEnd->date(), timeEnd->time());
    ClearEventLists();

    const int total = checkedVehicles(cars);
    int done = 0;
    for (int i = 0; i < cars->count() && !m_cancelled; ++i) {
        if (IsHeaderItem(cars, i) || cars->item(i)->checkState() != Qt::Checked)
            continue;
        const auto params = cars->item(i)->data(CarsListRole::Params).value<TCarsParams>();
        ServerProxy->StartComputing(params.GroupFileName, params.Device, start, end,
                                    QStringLiteral("GSM"), 0);
        if (OnProgress)
            OnProgress(done, total);
        const WaitResult waited = waitForComputation();
        if (waited == WaitResult::Cancelled)
            break;
        ++done;
        if (waited == WaitResult::TimedOut) {
            Dialogs::showMessage(QStringLiteral("Ошибка"),
                                 QStringLiteral("%1: сервер не закончил расчёт за %2 с")
                                     .arg(cars->item(i)->text())
                                     .arg(TimeoutMs / 1000));
            continue;
        }
        if (ServerProxy->TripsNum() <= 0)
            continue;
        try {
            buildVehicle(tracks, i);
        } catch (const std::exception &error) {
            Dialogs::showMessage(QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
            Dialogs::showMessage(QString(), QString::number(ServerProxy->TripsNum()));
        }
    }
    if (OnProgress)
        OnProgress(done, total);
}
