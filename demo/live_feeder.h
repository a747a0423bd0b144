// Replays the demo fleet's week as live trackers would send it: half the
// vehicles as phones over the OsmAnd protocol (HTTP, keep-alive), half as
// trackers over NMEA on TCP ($PGID login, then $GPRMC). The week is laid
// over today (the same weekday, Wednesday on a weekend, and the same time
// of day), starting a while in the past
// and catching up at `speed` times real time; once caught up it goes on in
// real time. No position is ever sent with a time after now.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace demo {

struct FeedFix {
    qint64 timeMs; // in the demo week
    double lon, lat, speedKmh, course;
};

struct FeedOptions {
    QString fleetDir; // the demo-fleet folder: vehicles.csv and telemetry/
    QHostAddress host = QHostAddress::LocalHost;
    quint16 osmandPort = 5055; // 0: no vehicle over OsmAnd
    quint16 nmeaPort = 5005; // 0: no vehicle over NMEA
    double speed = 60;
    int historyMinutes = 120;
    int maxPerSecond = 8; // per vehicle: under the server's default limit of 10
};

class LiveFeeder : public QObject {
    Q_OBJECT
public:
    explicit LiveFeeder(const FeedOptions &options, QObject *parent = nullptr);
    ~LiveFeeder() override;

    bool load(QString *error);
    void start();
    qint64 sent() const { return m_sent; }
    qint64 acknowledged() const { return m_acknowledged; }
    int vehicles() const { return static_cast<int>(m_vehicles.size()); }

private:
    struct Vehicle;
    void tick();
    void pump(Vehicle &v, qint64 replayMs, qint64 nowMs);
    void connectVehicle(Vehicle &v);
    void readAnswers(Vehicle &v);

    FeedOptions m_options;
    std::vector<std::unique_ptr<Vehicle>> m_vehicles;
    QTimer m_timer;
    qint64 m_shiftMs = 0; // demo week time + shift = the time sent
    qint64 m_startSentMs = 0; // the sent time the replay starts at
    qint64 m_startWallMs = 0;
    qint64 m_sent = 0;
    qint64 m_acknowledged = 0;
};

} // namespace demo
