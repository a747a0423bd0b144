/*
 * Lays out a container's children from one list of entries in two ways. Aligned entries are
 * stacked against the top, bottom or left edge of a shrinking remainder, and a Client entry takes
 * what is left. Free entries (Align::None) are placed from their design rectangle, measured
 * against the design size and stretched or moved by their anchors. Each add wraps the widget in a
 * QWidgetItem, which the destructor deletes unless takeAt has handed it out. sizeHint and
 * minimumSize come from the design size and the aligned extents.
 */
#include "app/align_layout.h"

#include <QWidget>
#include <QWidgetItem>

AlignLayout::AlignLayout(QWidget *parent, QSize designSize)
    : QLayout(parent)
    , m_designSize(designSize)
{
    // No margins or spacing: entries sit edge to edge, and the design rectangles already hold
    // their own gaps.
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

AlignLayout::~AlignLayout()
{
    // Deletes every item still in the list, including those Qt passed in through addItem. Items
    // removed by takeAt are gone from the list and belong to their caller.
    for (const Entry &entry : std::as_const(m_entries))
        delete entry.item;
}

void AlignLayout::addAligned(QWidget *widget, Align align, int extent)
{
    // addChildWidget reparents the widget to the layout's parent widget before the entry is
    // recorded.
    addChildWidget(widget);
    // Aligned entries carry no design rectangle, and their anchors are 0 because only Align::None
    // entries ever read them.
    m_entries.append({new QWidgetItem(widget), align, extent, {}, 0});
    invalidate();
}

void AlignLayout::addAnchored(QWidget *widget, const QRect &designRect, int anchors)
{
    addChildWidget(widget);
    // Anchored entries get extent 0, so minimumSize ignores them and setGeometry places them in
    // its final loop.
    m_entries.append({new QWidgetItem(widget), Align::None, 0, designRect, anchors});
    invalidate();
}

void AlignLayout::setExtent(QWidget *widget, int extent)
{
    // The loop updates every entry for the widget instead of stopping at the first. Invalidating
    // and activating at once applies the new extent without waiting for a later layout pass. An
    // unchanged extent does nothing.
    for (Entry &entry : m_entries) {
        if (entry.item->widget() == widget && entry.extent != extent) {
            entry.extent = extent;
            invalidate();
            activate();
        }
    }
}

int AlignLayout::extent(const QWidget *widget) const
{
    // Gives the extent of the first entry for the widget. A widget not in the layout gets 0, and
    // so does an anchored one.
    for (const Entry &entry : m_entries) {
        if (entry.item->widget() == widget)
            return entry.extent;
    }
    return 0;
}

void AlignLayout::addItem(QLayoutItem *item)
{
    // Items Qt adds directly become free entries at their current geometry, anchored left and top,
    // so they keep their offset from the container's top-left corner. Unlike the add methods, this
    // does not invalidate.
    m_entries.append({item, Align::None, 0, item->geometry(), AnchorLeft | AnchorTop});
}

QLayoutItem *AlignLayout::itemAt(int index) const
{
    // An out-of-range index gives nullptr, which is how QLayout tells that it has reached the end
    // of the items.
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).item : nullptr;
}

QLayoutItem *AlignLayout::takeAt(int index)
{
    if (index < 0 || index >= m_entries.size())
        return nullptr;
    // Removes the entry and hands its item to the caller, so the destructor will no longer delete
    // it.
    return m_entries.takeAt(index).item;
}

int AlignLayout::count() const
{
    return int(m_entries.size());
}

QSize AlignLayout::sizeHint() const
{
    // A default (invalid) design size falls back to minimumSize.
    return m_designSize.isValid() ? m_designSize : minimumSize();
}

QSize AlignLayout::minimumSize() const
{
    // Left extents add to the width and Top and Bottom extents to the height, and 40 is added on
    // each axis; Client and free entries add nothing. Example: a Top of 30, a Bottom of 20 and a
    // Left of 100 give 140 by 90.
    int fixedWidth = 0;
    int fixedHeight = 0;
    for (const Entry &entry : m_entries) {
        if (entry.align == Align::Left)
            fixedWidth += entry.extent;
        else if (entry.align == Align::Top || entry.align == Align::Bottom)
            fixedHeight += entry.extent;
    }
    return {fixedWidth + 40, fixedHeight + 40};
}

QRect AlignLayout::anchoredGeometry(const Entry &entry, const QRect &area) const
{
    // QRect::right() is left + width - 1, hence the -1 in the gaps. Example: a design width of 400
    // and a rectangle at x 300 with width 80 give right 379 and rightGap 20.
    const QRect design = entry.designRect;
    const int rightGap = m_designSize.width() - design.right() - 1;
    const int bottomGap = m_designSize.height() - design.bottom() - 1;

    int left = design.left();
    int width = design.width();
    // With left and right anchors, left stays and the width stretches to keep rightGap. With the
    // right anchor only, the width stays and left moves. Continuing the example in an area 500
    // wide: both anchors give width 500-300-20=180, and right only gives left 500-20-80=400.
    if (entry.anchors & AnchorRight) {
        if (entry.anchors & AnchorLeft)
            width = area.width() - left - rightGap;
        else
            left = area.width() - rightGap - width;
    }
    int top = design.top();
    int height = design.height();
    // The same rule applies vertically with bottomGap: top and bottom anchors stretch the height,
    // and the bottom anchor alone moves the top.
    if (entry.anchors & AnchorBottom) {
        if (entry.anchors & AnchorTop)
            height = area.height() - top - bottomGap;
        else
            top = area.height() - bottomGap - height;
    }
    // The result is offset by the area's origin. Width and height are clamped at 0 when the area
    // shrinks below the design gaps.
    return {area.left() + left, area.top() + top, qMax(width, 0), qMax(height, 0)};
}

void AlignLayout::place(const Entry &entry, const QRect &geometry)
{
    // Controls get exactly their designed rectangles, whatever their size policy.
    if (QWidget *widget = entry.item->widget())
        widget->setGeometry(geometry);
    else
        entry.item->setGeometry(geometry);
}

void AlignLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    // Design positions are measured from the container's own corner, not
    // from its contents rectangle (a group box reserves room for its title).
    const QRect area = parentWidget() ? parentWidget()->rect() : rect;
    QRect rest = area;
    // Like the designer's alignment: all top controls first, then bottom,
    // then left, each group in the order added; what is left goes to the client.
    for (const Align pass : {Align::Top, Align::Bottom, Align::Left}) {
        for (const Entry &entry : std::as_const(m_entries)) {
            if (entry.align != pass)
                continue;
            if (pass == Align::Top) {
                // A Top entry takes the full remaining width and its extent in height, and the
                // remainder's top moves down by that extent.
                place(entry, {rest.left(), rest.top(), rest.width(), entry.extent});
                rest.setTop(rest.top() + entry.extent);
            } else if (pass == Align::Bottom) {
                // bottom()+1-extent puts the entry's last row on the remainder's last row.
                // Example: a remainder bottom of 599 and an extent of 20 give y 580, and the new
                // bottom is 579.
                place(entry, {rest.left(), rest.bottom() + 1 - entry.extent, rest.width(), entry.extent});
                rest.setBottom(rest.bottom() - entry.extent);
            } else {
                // A Left entry takes the remaining height and its extent in width, and the
                // remainder's left edge moves right.
                place(entry, {rest.left(), rest.top(), entry.extent, rest.height()});
                rest.setLeft(rest.left() + entry.extent);
            }
        }
    }
    // Client and free entries are placed only after all the aligned passes, so Client gets the
    // final remainder wherever it stands in the list. Several Client entries would share that one
    // rectangle. Free entries measure against the whole area, not the remainder.
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.align == Align::Client)
            place(entry, rest);
        else if (entry.align == Align::None)
            place(entry, anchoredGeometry(entry, area));
    }
}
