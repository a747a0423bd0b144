#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;

// A numbered set of same-sized pictures. Pictures are drawn from SVG
// resources; an index without a picture is an empty, transparent image.
class TImageList {
public:
    explicit TImageList(QSize size = {16, 16});

    void setCount(int count);
    // Renders the SVG at this list's size into slot index.
    void setImage(int index, const QString &svgResource);
    void setImage(int index, const QPixmap &pixmap);

    int count() const { return int(m_images.size()); }
    QSize size() const { return m_size; }
    QPixmap pixmap(int index) const;
    QIcon icon(int index) const;
    void draw(QPainter &painter, int x, int y, int index) const;

    // A grey copy of a picture, as shown for a switched-off item.
    static QPixmap greyed(const QPixmap &pixmap);

private:
    QSize m_size;
    QList<QPixmap> m_images;
};
