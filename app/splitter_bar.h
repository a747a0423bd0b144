#pragma once

#include <QWidget>

class AlignLayout;

// A thin bar between a left-aligned control and the rest of the window;
// dragging it changes that control's width.
class TSplitter : public QWidget {
    Q_OBJECT
public:
    TSplitter(QWidget *parent, AlignLayout *layout, QWidget *control);

    static constexpr int MinControlWidth = 30;
    static constexpr int MinRestWidth = 30;

signals:
    void moved(int controlWidth);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    AlignLayout *m_layout;
    QWidget *m_control;
    int m_pressX = 0;
    int m_pressWidth = 0;
    bool m_dragging = false;
};
