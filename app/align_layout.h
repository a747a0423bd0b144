#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

// Places a container's children the way the window was designed: controls
// aligned to the top, bottom or left edge in the order they were added, one
// control filling the rest, and free controls that keep their distances to
// the anchored edges of the container when it is resized.
class AlignLayout : public QLayout {
public:
    enum class Align { Top, Bottom, Left, Client, None };
    enum Anchor { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8, AnchorAll = 15 };

    // designSize: the container's size at design time, against which the
    // free controls' design rectangles are measured.
    explicit AlignLayout(QWidget *parent, QSize designSize = {});
    ~AlignLayout() override;

    // Top and Bottom controls keep their height, Left controls their width
    // (see setExtent); Client takes the rest.
    void addAligned(QWidget *widget, Align align, int extent);
    void addAnchored(QWidget *widget, const QRect &designRect, int anchors);
    void setExtent(QWidget *widget, int extent);
    int extent(const QWidget *widget) const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Entry {
        QLayoutItem *item = nullptr;
        Align align = Align::None;
        int extent = 0;
        QRect designRect;
        int anchors = AnchorLeft | AnchorTop;
    };
    QRect anchoredGeometry(const Entry &entry, const QRect &area) const;
    static void place(const Entry &entry, const QRect &geometry);

    QList<Entry> m_entries;
    QSize m_designSize;
};
