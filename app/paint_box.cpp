/*
 * Forwards the map area's paint and mouse events to the window's std::function handlers,
 * converting positions to whole pixels and running each handler through guarded. An unset handler
 * means the event is ignored.
 */
#include "app/paint_box.h"

#include "dialogs/handler_guard.h"

#include <QMouseEvent>
#include <QPainter>

TPaintBox::TPaintBox(QWidget *parent)
    : QWidget(parent)
{
    // Qt does not clear the background first, so OnPaint must cover the whole area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking makes moves arrive even with no button held.
    setMouseTracking(true);
}

void TPaintBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (OnPaint)
        guarded([this, &painter] { OnPaint(painter); })();
}

void TPaintBox::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (OnMouseDown)
        guarded([this, event, at] { OnMouseDown(event->button(), at.x(), at.y()); })();
}

void TPaintBox::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (OnMouseMove)
        guarded([this, at] { OnMouseMove(at.x(), at.y()); })();
}

void TPaintBox::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (OnMouseUp)
        guarded([this, event, at] { OnMouseUp(event->button(), at.x(), at.y()); })();
}
