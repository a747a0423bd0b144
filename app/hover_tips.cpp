/*
 * Watches the map area's mouse events through an event filter. Each move records the pointer and
 * restarts a short single-shot timer, whose timeout looks up the hit grid and shows or hides a
 * tool tip. A press and release within two pixels answers at once, and moves with a button held
 * cancel the timer and hide the tip. Answers come from the grid built with the last picture, and
 * only while that grid matches the current viewport.
 */
#include "app/hover_tips.h"

#include "app/event_texts.h"
#include "app/kvpolygonform.h"
#include "app/paint_box.h"
#include "map/map_viewport.h"
#include "map/render_state.h"
#include "render/hit_grid.h"

#include <QAction>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

THoverTips::THoverTips(TKVPolygonForm *form)
    : QObject(form)
    , m_form(form)
    , m_area(form->PaintBox1)
    , m_rest(new QTimer(this))
{
    m_rest->setSingleShot(true);
    m_rest->setInterval(RestMs);
    connect(m_rest, &QTimer::timeout, this, &THoverTips::answer);
    // Mouse tracking is needed to get MouseMove events while no button is held.
    form->PaintBox1->setMouseTracking(true);
    // A click on the map takes the keyboard from a date field, whose own
    // keys (Ctrl+E: end of line) would otherwise hide the window's shortcuts.
    form->PaintBox1->setFocusPolicy(Qt::ClickFocus);
    form->PaintBox1->installEventFilter(this);
}

QString THoverTips::answerAt(QPoint at) const
{
    if (!HitGridMatches(MapViewport))
        return {};
    const THitGrid &grid = *ScreenHitGrid;
    // Markers are drawn over the tracks, so they answer first.
    if (const TMarkerHit marker = grid.markerAt(at.x(), at.y())) {
        // The marker's list and index pick the event from the grid's own event lists. A missing or
        // null menu item gives an empty kind.
        const TPointDouble &event = grid.events()[size_t(marker.list)][marker.index];
        const QList<QAction *> items = m_form->markerItemsInListOrder();
        const QString kind =
            marker.list < items.size() && items.at(marker.list) ? items.at(marker.list)->text() : QString();
        return EventAnswer(kind, VehicleName(m_form->cblCarsList, event.ItemIndex), marker.list, event);
    }
    if (const TTrackHit hit = grid.trackAt(at.x(), at.y())) {
        const TTrackArray &track = *grid.tracks().at(hit.track);
        // Track coordinates hold five doubles per point, so point n starts at n*5. The 64-bit
        // product keeps long tracks from overflowing int.
        return TrackPointAnswer(VehicleName(m_form->cblCarsList, track.ItemIndex),
                                track.Coords + int64_t(hit.point) * 5);
    }
    return {};
}

void THoverTips::answer()
{
    // While the map is being dragged no answer is given, and any shown tip is hidden.
    const QString text = MapViewport.Dragging ? QString() : answerAt(m_at);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(m_area->mapToGlobal(m_at), text, m_area, QRect(m_at, QSize(1, 1)));
}

bool THoverTips::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_area)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        m_at = mouse->position().toPoint();
        // A move with any button held counts as a drag, not a rest.
        if (mouse->buttons() != Qt::NoButton) {
            m_rest->stop();
            QToolTip::hideText();
        } else {
            m_rest->start();
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        m_pressed = true;
        m_pressedAt = mouse->position().toPoint();
        break;
    }
    case QEvent::MouseButtonRelease: {
        // A click that did not drag answers at once.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        // A Manhattan distance of at most 2 counts as a click. Example: a release 1 px right and 1
        // px down is 2, still a click.
        if (m_pressed && (at - m_pressedAt).manhattanLength() <= 2) {
            m_at = at;
            m_rest->stop();
            answer();
        }
        m_pressed = false;
        break;
    }
    case QEvent::Leave:
        // Leaving the area cancels the pending answer; a tip already shown is left to Qt.
        m_rest->stop();
        break;
    case QEvent::ToolTip:
        return true; // the area's own tool tip events are answered here
    default:
        break;
    }
    return false;
}
