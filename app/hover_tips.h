#pragma once

#include <QObject>
#include <QPoint>

class QTimer;
class QWidget;
class TKVPolygonForm;

// Answers about the map area: resting the pointer (or clicking) on a track
// shows the vehicle, time and speed of the nearest point; on an event marker
// the event's kind, vehicle, times and top speed. The answer comes from the
// hit grid of the picture shown, so nothing waits for the render or the
// server.
class THoverTips : public QObject {
    Q_OBJECT
public:
    explicit THoverTips(TKVPolygonForm *form);

    // The answer for a map-area pixel of the picture shown; empty: nothing
    // there (or the picture no longer matches the view).
    QString answerAt(QPoint at) const;

    static constexpr int RestMs = 60; // the pointer rests this long before answering

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void answer();

    TKVPolygonForm *m_form;
    // The map area, kept apart: its events still come while the window is
    // being destroyed, when the window may no longer be read as one.
    QWidget *m_area;
    QTimer *m_rest;
    QPoint m_at;
    QPoint m_pressedAt;
    bool m_pressed = false;
};
