/*
 * Resizes one control by dragging the bar. A left press records the pointer's global x and the
 * control's extent from the layout. Each move while dragging sets the extent to that width plus
 * the pointer's travel, and release ends the drag.
 */
#include "app/splitter_bar.h"

#include "app/align_layout.h"

#include <QMouseEvent>

TSplitter::TSplitter(QWidget *parent, AlignLayout *layout, QWidget *control)
    : QWidget(parent)
    , m_layout(layout)
    , m_control(control)
{
    setCursor(Qt::SplitHCursor);
}

void TSplitter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_pressX = event->globalPosition().toPoint().x();
    m_pressWidth = m_layout->extent(m_control);
}

void TSplitter::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const int maxWidth = parentWidget()->width() - width() - MinRestWidth;
    const int wanted = m_pressWidth + event->globalPosition().toPoint().x() - m_pressX;
    // qMax keeps the upper bound at or above MinControlWidth, so in a window too narrow for both
    // minimums the control still gets MinControlWidth.
    const int controlWidth = qBound(MinControlWidth, wanted, qMax(MinControlWidth, maxWidth));
    m_layout->setExtent(m_control, controlWidth);
    emit moved(controlWidth);
}

void TSplitter::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}
