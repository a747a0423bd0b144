#pragma once

#include <QObject>
#include <QSet>

class QLabel;
class QTimer;
class QToolButton;
class TKVPolygonForm;

// The "Онлайн" toggle of the tool bar (off by default). While on, the
// period's end follows the current time; the window listens to the server's
// OnReceiveOnlineData and grows the tracks of only the checked vehicles that
// received positions, by the new positions alone; and each checked vehicle's
// last position is marked with its name. Off, the window is as without it.
class TOnlineMode : public QObject {
    Q_OBJECT
public:
    explicit TOnlineMode(TKVPolygonForm *form);
    ~TOnlineMode() override;

    QToolButton *button() const { return m_button; }
    bool isOn() const { return m_on; }

    // How often the period's end is moved and the name marks follow the view.
    static constexpr int TickMs = 500;

private slots:
    void onlineData(int device);

private:
    void setOn(bool on);
    void tick();
    void followNow();
    void appendPending();
    void placeNames();
    void subscribe(bool on);

    TKVPolygonForm *m_form;
    QToolButton *m_button = nullptr;
    QTimer *m_timer = nullptr;
    QSet<int> m_pending; // devices that received positions since the last append
    QList<QLabel *> m_names;
    QString m_subscribedTo;
    bool m_on = false;
    bool m_appending = false;
};
