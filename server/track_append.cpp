/*
 * Grows a followed vehicle's track by the points the server holds after its last one.
 * AppendNewPositions starts the server's computation from that point's second to end and polls
 * until it ends. It then reads trip 1's coordinates and copies the old points plus only the later
 * new ones into a vector that the new record owns. A timeout, no trip, a short block or nothing
 * new returns the record passed in.
 */
#include "server/track_append.h"

#include "server/kestrava_automation.h"
#include "server/track_builder.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <vector>

namespace {

// The longest poll for the computation, in milliseconds; past it the append gives up and keeps the
// old track.
constexpr int kComputeTimeoutMs = 30000;

QString periodText(const QDateTime &t)
{
    // fromSecsSinceEpoch yields a UTC time, and PeriodText writes the fields it is given
    // unchanged, so this conversion makes the text carry local date and time.
    const QDateTime local = t.toLocalTime();
    return PeriodText(local.date(), local.time());
}

// The server's computation of this client, waited for with the window alive.
bool waitForComputation()
{
    QElapsedTimer waited;
    waited.start();
    while (ServerProxy->ComputingBusy() != 0) {
        if (waited.elapsed() > kComputeTimeoutMs)
            return false;
        // Each pause ends after 10 ms or at the server's end-of-computation event, whichever comes
        // first, and the window keeps processing its events meanwhile.
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        QObject::connect(ServerProxy, &TKestravaAutomation::computingEnded, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

} // namespace

std::shared_ptr<const TTrackArray> AppendNewPositions(const std::shared_ptr<const TTrackArray> &track,
                                                      const TCarsParams &car, int itemIndex,
                                                      const QDateTime &periodStart, const QDateTime &end)
{
    const int stride = kestrava::kTrackStride;
    const bool have = track && track->Count >= stride;
    // Whole seconds: the period's texts have no fractions; points already held are skipped below.
    const double lastTime = have ? track->Coords[track->Count - stride + kestrava::kTrackTime] : -1e300;
    // Truncating to whole seconds restarts at the last point's second. A last time of 1000.7 asks
    // from second 1000, and the time test below then drops points at 1000.2 or 1000.7.
    const QDateTime from = have ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(lastTime), Qt::UTC) : periodStart;
    if (from > end)
        return track;
    ServerProxy->StartComputing(car.GroupFileName, car.Device, periodText(from), periodText(end), QStringLiteral("GSM"),
                                0);
    if (!waitForComputation() || ServerProxy->TripsNum() <= 0)
        return track;
    ServerProxy->setTripIndex(1);
    const std::shared_ptr<const kestrava::TrackBlock> block = ServerProxy->TrackCrdsArray();
    if (!block || block->count() < stride)
        return track;

    auto data = std::make_shared<std::vector<double>>();
    const qsizetype old = have ? track->Count : 0;
    data->reserve(static_cast<std::size_t>(old + block->count()));
    if (have)
        data->insert(data->end(), track->Coords, track->Coords + old);
    for (qsizetype p = 0; p + stride <= block->count(); p += stride) {
        if (block->data()[p + kestrava::kTrackTime] > lastTime)
            data->insert(data->end(), block->data() + p, block->data() + p + stride);
    }
    if (static_cast<qsizetype>(data->size()) == old)
        return track;
    auto grown = std::make_shared<TTrackArray>();
    // The pointer stays valid after data is moved into Owner, because moving the shared_ptr keeps
    // the same vector alive.
    grown->Coords = data->data();
    grown->Count = static_cast<int32_t>(data->size());
    grown->ItemIndex = itemIndex;
    grown->Owner = std::move(data);
    return grown;
}
