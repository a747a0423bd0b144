#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

class QDBusMessage;

namespace kestrava {
class TrackBlock;
}

// The program's one client of the Kestrava tracking server. It connects on
// the first call: attaches to the server's bus name, or has D-Bus start the
// server when none runs. Every property read passes through HrCheck; writes
// and StartComputing are not checked.
class TKestravaAutomation : public QObject
{
    Q_OBJECT
public:
    explicit TKestravaAutomation(QObject *owner);
    ~TKestravaAutomation() override;

    // Reads (checked)
    int32_t GroupsNum();
    int32_t GroupCarsNum();
    QString GroupName();
    QString GroupAddress();
    QString GroupContacts();
    QString GroupFileName();
    QString CarModel();
    QString CarNumber();
    QString CarRoute();
    QString CarDrivers();
    QString CarAlias();
    QString CarTelNum();
    QString CarCheckPointsFile();
    int32_t CarDevice();
    int32_t ComputingBusy();
    int32_t TripsNum();
    int32_t TripCrdEntriesNum();
    int32_t TripEntriesNum();
    double EntryStartLatitude();
    double EntryStartLongitude();
    // The current trip's coordinates as the server delivered them; null after
    // a failed read answered with No.
    std::shared_ptr<const kestrava::TrackBlock> TrackCrdsArray();

    // Writes and calls (unchecked: a failure passes silently)
    void setGroupIndex(int32_t index);
    void setCarIndex(int32_t index);
    void setTripIndex(int32_t index);
    void setEntryIndex(int32_t index);
    void setTripEntriesListTypeName(const QString &name);
    void setTripEntriesListKindName(const QString &name);
    void StartComputing(const QString &groupFileName, int32_t device, const QString &start,
                        const QString &end, const QString &channel, int32_t flags);

    bool isConnected() const { return m_connected; }
    QDBusConnection connection() const { return m_bus; }

private slots:
    void serverEvent();

private:
    void ensureConnected();
    void subscribeEvents(bool subscribe);
    QVariant read(const char *property, const char *callText, const char *file, int line);
    void write(const char *property, const QVariant &value);

    QDBusConnection m_bus;
    bool m_connected = false;
};

// The one client, owned by the application object; created by LoadCarsList.
extern TKestravaAutomation *ServerProxy;
