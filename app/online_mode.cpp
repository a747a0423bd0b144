/*
 * Implements the online toggle: a checkable tool-bar button that, while on, moves the period's end
 * to the current time and grows the tracks of checked vehicles. The D-Bus slot only records device
 * numbers in m_pending. Every 500 ms tick re-subscribes after a server restart, drains the pending
 * set through appendPending, and repositions the name labels. appendPending inserts or replaces
 * records in the shared TrackList, keeping it sorted by vehicle-list row, and requests a redraw
 * when anything changed. placeNames keeps one label per shown track and reuses labels from call to
 * call.
 */
#include "app/online_mode.h"

#include "app/kvpolygonform.h"
#include "app/paint_box.h"
#include "map/map_viewport.h"
#include "map/render_control.h"
#include "server/cars_list.h"
#include "server/kestrava_automation.h"
#include "server/server_errors.h"
#include "server/track_append.h"
#include "tracks/track_data.h"

#include <kestrava/interface.h>

#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <exception>

// Parented to the form, so the object is deleted with the window and its destructor unsubscribes.
TOnlineMode::TOnlineMode(TKVPolygonForm *form)
    : QObject(form)
    , m_form(form)
{
    m_button = new QToolButton(form->ToolBar1);
    m_button->setObjectName(QStringLiteral("OnlineButton"));
    m_button->setText(QStringLiteral("Онлайн"));
    m_button->setToolTip(QStringLiteral("Следить за машинами: конец периода — текущее время, "
                                        "треки дополняются по мере поступления данных"));
    m_button->setCheckable(true);
    m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    form->ToolBar1->addSeparator();
    form->ToolBar1->addWidget(m_button);
    m_timer = new QTimer(this);
    m_timer->setInterval(TickMs);
    connect(m_timer, &QTimer::timeout, this, &TOnlineMode::tick);
    connect(m_button, &QToolButton::toggled, this, &TOnlineMode::setOn);
}

TOnlineMode::~TOnlineMode()
{
    subscribe(false);
}

void TOnlineMode::setOn(bool on)
{
    // Repeating the current state does nothing, so subscriptions and the timer never start twice.
    if (on == m_on)
        return;
    m_on = on;
    m_pending.clear();
    if (on) {
        followNow();
        subscribe(true);
        m_timer->start();
        // Whatever arrived before the toggle: grow every checked vehicle once.
        for (int i = 0; i < m_form->cblCarsList->count(); ++i) {
            if (!IsHeaderItem(m_form->cblCarsList, i))
                m_pending.insert(m_form->cblCarsList->item(i)->data(CarsListRole::Params).value<TCarsParams>().Device);
        }
        // The first append is deferred to the event loop, so it runs after the toggle's handler
        // has returned.
        QTimer::singleShot(0, this, &TOnlineMode::appendPending);
    } else {
        m_timer->stop();
        subscribe(false);
        // The labels are deleted when online mode is switched off, so none stay over the map.
        qDeleteAll(m_names);
        m_names.clear();
    }
}

void TOnlineMode::subscribe(bool on)
{
    if (!ServerProxy)
        return;
    QDBusConnection bus = ServerProxy->connection();
    const QString path = QString::fromLatin1(kestrava::kObjectPath);
    const QString iface = QString::fromLatin1(kestrava::kInterface);
    // The old connection is dropped first, so re-subscribing never delivers the same signal twice.
    if (!m_subscribedTo.isNull()) {
        bus.disconnect(m_subscribedTo, path, iface, QStringLiteral("OnReceiveOnlineData"), this, SLOT(onlineData(int)));
        m_subscribedTo = QString();
    }
    if (on) {
        // From the instance the window talks to; any owner of the name when none is known yet.
        m_subscribedTo = ServerProxy->serverUniqueName().isEmpty() ? QString::fromLatin1(kestrava::kBusName)
                                                                   : ServerProxy->serverUniqueName();
        bus.connect(m_subscribedTo, path, iface, QStringLiteral("OnReceiveOnlineData"), this, SLOT(onlineData(int)));
    }
}

void TOnlineMode::onlineData(int device)
{
    if (!m_on)
        return;
    // The set merges repeated signals from one device before the next tick.
    m_pending.insert(device);
}

void TOnlineMode::followNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    m_form->DateEnd->setDate(now.date());
    // Milliseconds are dropped; only hours, minutes and seconds reach the end time.
    m_form->TimeEnd->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
}

void TOnlineMode::tick()
{
    followNow();
    // Re-subscribes only when the server's unique name is known and differs from the one this
    // object listens to.
    if (ServerProxy && !m_subscribedTo.isNull() && m_subscribedTo != ServerProxy->serverUniqueName() &&
        !ServerProxy->serverUniqueName().isEmpty())
        subscribe(true); // the server was restarted: listen to the new one
    if (!m_pending.isEmpty())
        appendPending();
    placeNames();
}

void TOnlineMode::appendPending()
{
    // One conversation with the server at a time: a build, or a call in
    // progress, goes first, and the devices wait for the next tick.
    if (!m_on || m_appending || !ServerProxy || m_form->TrackBuild.running() || ServerProxy->callPending())
        return;
    // m_appending also stops a nested call from entering while this one is still working.
    m_appending = true;
    // The set is taken and emptied in one step, so devices that arrive during the append wait for
    // the next one.
    const QSet<int> devices = std::exchange(m_pending, {});
    const QDateTime start(m_form->DateBegin->date(), m_form->TimeBegin->time());
    // New positions are asked for up to the present moment rather than up to the TimeEnd field.
    const QDateTime end = QDateTime::currentDateTime();
    bool changed = false;
    try {
        ServerProxy->beginConversation();
        QListWidget *cars = m_form->cblCarsList;
        // The loop also stops if online mode is switched off part-way through.
        for (int row = 0; row < cars->count() && m_on; ++row) {
            if (IsHeaderItem(cars, row) || cars->item(row)->checkState() != Qt::Checked)
                continue;
            const TCarsParams car = cars->item(row)->data(CarsListRole::Params).value<TCarsParams>();
            if (!devices.contains(car.Device))
                continue;
            // The list stays in vehicle-list order: the record of this row, or where it goes.
            qsizetype at = 0;
            // Linear search for the row's place: with records at rows 1, 4 and 7, row 5 gives at =
            // 2, not present, so the new record goes in before row 7.
            while (at < TrackList.size() && TrackList.at(at)->ItemIndex < row)
                ++at;
            const bool present = at < TrackList.size() && TrackList.at(at)->ItemIndex == row;
            const std::shared_ptr<const TTrackArray> old = present ? TrackList.at(at) : nullptr;
            const std::shared_ptr<const TTrackArray> grown = AppendNewPositions(old, car, row, start, end);
            // The same pointer or a null one means no new positions, so the list stays untouched.
            if (grown == old || !grown)
                continue;
            if (present)
                TrackList[at] = grown;
            else
                TrackList.insert(at, grown);
            changed = true;
        }
        ServerProxy->collectAll();
    } catch (const std::exception &error) {
        // The next positions try again; the window goes on.
        m_form->StatusBar1->showMessage(QStringLiteral("Онлайн: %1").arg(QString::fromUtf8(error.what())), 5000);
    }
    // Cleared after a caught error as well, so later ticks can append again.
    m_appending = false;
    if (changed)
        RequestMapRedraw(true);
    placeNames();
}

void TOnlineMode::placeNames()
{
    QWidget *area = m_form->PaintBox1;
    qsizetype used = 0;
    for (const std::shared_ptr<const TTrackArray> &track : std::as_const(TrackList)) {
        // Tracks shorter than one full record, or whose row is outside the vehicle list, get no
        // label.
        if (!track || track->Count < kestrava::kTrackStride || track->ItemIndex < 0 ||
            track->ItemIndex >= m_form->cblCarsList->count())
            continue;
        QListWidgetItem *item = m_form->cblCarsList->item(track->ItemIndex);
        if (item->checkState() != Qt::Checked)
            continue;
        // Points at the last whole record of the track, its most recent position.
        const double *last = track->Coords + track->Count - kestrava::kTrackStride;
        double x = 0, y = 0;
        // A position that cannot be projected gets no label and uses no slot.
        if (!GeoToScreen(last[kestrava::kTrackLongitude], last[kestrava::kTrackLatitude], x, y))
            continue;
        // The pool grows only when every existing label is already in use.
        if (used == m_names.size()) {
            auto *label = new QLabel(area);
            label->setObjectName(QStringLiteral("OnlineName"));
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->setStyleSheet(QStringLiteral("background: rgba(255,255,224,220); border: 1px solid #a00000; "
                                                "padding: 0px 2px; color: black;"));
            m_names.append(label);
        }
        QLabel *label = m_names.at(used++);
        label->setText(QStringLiteral("● ") + item->text());
        label->adjustSize();
        // The label's left edge sits 4 px left of the point, centred vertically: with y at 100 and
        // a height of 16, the top is at 92.
        label->move(int(x) - 4, int(y) - label->height() / 2);
        // Labels whose point lies outside the map area are hidden, not deleted.
        label->setVisible(x >= 0 && y >= 0 && x < area->width() && y < area->height());
    }
    // Labels left over from earlier calls with more tracks are deleted.
    while (m_names.size() > used)
        delete m_names.takeLast();
}
