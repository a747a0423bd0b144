/*
 * Keeps equally sized pixmaps in a list that grows with transparent fillers when a slot past the
 * end is set. It renders SVG resources at that size and makes grey copies for switched-off items.
 * Reads outside the range give null pixmaps or draw nothing.
 */
#include "app/image_list.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

TImageList::TImageList(QSize size)
    : m_size(size)
{
}

void TImageList::setCount(int count)
{
    while (m_images.size() < count) {
        QPixmap empty(m_size);
        empty.fill(Qt::transparent);
        m_images.append(empty);
    }
    while (m_images.size() > count)
        m_images.removeLast();
}

void TImageList::setImage(int index, const QString &svgResource)
{
    // The SVG is rendered into a transparent image of the list's size, scaled to fill it whatever
    // the SVG's own size.
    QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svgResource);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    setImage(index, QPixmap::fromImage(image));
}

void TImageList::setImage(int index, const QPixmap &pixmap)
{
    if (index < 0)
        return;
    // Setting past the end grows the list, filling the slots in between with transparent images; a
    // negative index is ignored.
    if (index >= count())
        setCount(index + 1);
    m_images[index] = pixmap;
}

QPixmap TImageList::pixmap(int index) const
{
    return index >= 0 && index < count() ? m_images.at(index) : QPixmap();
}

QIcon TImageList::icon(int index) const
{
    const QPixmap picture = pixmap(index);
    // A null pixmap gives an empty icon, not an icon of a null picture.
    return picture.isNull() ? QIcon() : QIcon(picture);
}

void TImageList::draw(QPainter &painter, int x, int y, int index) const
{
    if (index >= 0 && index < count())
        painter.drawPixmap(x, y, m_images.at(index));
}

QPixmap TImageList::greyed(const QPixmap &pixmap)
{
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // Lightened grey keeps the symbol readable but clearly switched off.
            const int grey = 96 + qGray(pixel) * 5 / 8;
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
        }
    }
    // Converted back to premultiplied for drawing.
    return QPixmap::fromImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}
