// Builds small telemetry CSV logs for tests: one record per second, moving
// east along a parallel at the given speed.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cmath>

namespace kestrava::test {

// Per-record values other than time, position and speed.
struct TelemetryExtra {
    int valid = 1;
    int satellites = 9;
    double power = 12.6;
    QString inputs = QStringLiteral("00000000");
};

class TelemetryBuilder {
public:
    explicit TelemetryBuilder(const QDateTime &start = QDateTime(QDate(2010, 8, 30), QTime(8, 0), Qt::UTC))
        : m_time(start)
    {
    }

    using Extra = TelemetryExtra;

    // `seconds` records, one per second, at speedKmh.
    TelemetryBuilder &run(int seconds, double speedKmh, const Extra &e = Extra())
    {
        for (int i = 0; i < seconds; ++i) {
            add(speedKmh, e);
            advance(1, speedKmh);
        }
        return *this;
    }
    // Silence: no records for `seconds` (the vehicle stands).
    TelemetryBuilder &silence(int seconds)
    {
        m_time = m_time.addSecs(seconds);
        return *this;
    }
    // Moves the vehicle without records (towed, ferried).
    TelemetryBuilder &jump(double degreesEast)
    {
        m_lon += degreesEast;
        return *this;
    }
    // One record with explicit coordinates (for cleaning cases), time not advanced.
    TelemetryBuilder &rawAt(double lon, double lat, double speedKmh)
    {
        m_rows << QStringLiteral("%1,%2,%3,%4,90,150,1,9,20,12.6,00000000")
                      .arg(m_time.toString(Qt::ISODate))
                      .arg(lon, 0, 'f', 7)
                      .arg(lat, 0, 'f', 7)
                      .arg(speedKmh);
        return *this;
    }
    QString csv() const
    {
        return QStringLiteral("time,lon,lat,speed,course,altitude,valid,satellites,gsm,power,inputs\n") +
            m_rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    int records() const { return static_cast<int>(m_rows.size()); }
    double lon() const { return m_lon; }
    double lat() const { return m_lat; }

private:
    void add(double speedKmh, const Extra &e)
    {
        m_rows << QStringLiteral("%1,%2,%3,%4,90,150,%5,%6,20,%7,%8")
                      .arg(m_time.toString(Qt::ISODate))
                      .arg(m_lon, 0, 'f', 7)
                      .arg(m_lat, 0, 'f', 7)
                      .arg(speedKmh)
                      .arg(e.valid)
                      .arg(e.satellites)
                      .arg(e.power, 0, 'f', 1)
                      .arg(e.inputs);
    }
    void advance(int seconds, double speedKmh)
    {
        const double metres = speedKmh / 3.6 * seconds;
        m_lon += metres / (111320.0 * std::cos(m_lat * M_PI / 180.0));
        m_time = m_time.addSecs(seconds);
    }

    QDateTime m_time;
    double m_lon = 37.6;
    double m_lat = 55.75;
    QStringList m_rows;
};

} // namespace kestrava::test
