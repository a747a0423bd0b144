#include "kestrava_automation.h"

#include "hr_check.h"

#include <kestrava/interface.h>
#include <kestrava/trackblock.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <stdexcept>

TKestravaAutomation *ServerProxy = nullptr;

namespace {

const char *const EventNames[] = {"OnChangeCarsLists", "OnReceiveOnlineData", "OnCloseServer",
                                  "OnChangeParameters", "OnEndComputing"};

QString busName()
{
    return QString::fromLatin1(kestrava::kBusName);
}

QString objectPath()
{
    return QString::fromLatin1(kestrava::kObjectPath);
}

QString interfaceName()
{
    return QString::fromLatin1(kestrava::kInterface);
}

[[noreturn]] void raiseConnectionError(const QString &systemText)
{
    throw std::runtime_error(
        QStringLiteral("%1, ClassID: %2").arg(systemText, busName()).toStdString());
}

// Maps a D-Bus failure onto the automation layer's negative codes.
int32_t codeOf(const QDBusError &error)
{
    const QString name = error.name();
    if (name.endsWith(QLatin1String(".OutOfRange")))
        return HResult::BadIndex;
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Disconnected:
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Timeout:
        return HResult::ServerUnavailable;
    default:
        return HResult::Fail;
    }
}

} // namespace

TKestravaAutomation::TKestravaAutomation(QObject *owner)
    : QObject(owner)
    , m_bus(QDBusConnection::sessionBus())
{
}

TKestravaAutomation::~TKestravaAutomation()
{
    if (m_connected)
        subscribeEvents(false);
    if (ServerProxy == this)
        ServerProxy = nullptr;
}

void TKestravaAutomation::ensureConnected()
{
    if (m_connected)
        return;
    if (!m_bus.isConnected())
        raiseConnectionError(m_bus.lastError().message().isEmpty()
                                 ? QStringLiteral("The session bus is not available")
                                 : m_bus.lastError().message());

    QDBusConnectionInterface *bus = m_bus.interface();
    const QDBusReply<bool> running = bus->isServiceRegistered(busName());
    if (!running.isValid())
        raiseConnectionError(running.error().message());
    if (!running.value()) {
        const QDBusReply<void> started = bus->startService(busName());
        if (!started.isValid())
            raiseConnectionError(started.error().message());
    }

    // The object must offer the automation interface.
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        busName(), objectPath(), QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    const QDBusReply<QString> description = m_bus.call(introspect);
    if (!description.isValid())
        raiseConnectionError(description.error().message());
    if (!description.value().contains(QStringLiteral("<interface name=\"%1\"").arg(interfaceName())))
        raiseConnectionError(QStringLiteral("No such interface supported"));

    m_connected = true;
    subscribeEvents(true);
}

void TKestravaAutomation::subscribeEvents(bool subscribe)
{
    for (const char *event : EventNames) {
        if (subscribe)
            m_bus.connect(busName(), objectPath(), interfaceName(), QString::fromLatin1(event), this,
                          SLOT(serverEvent()));
        else
            m_bus.disconnect(busName(), objectPath(), interfaceName(), QString::fromLatin1(event),
                             this, SLOT(serverEvent()));
    }
}

void TKestravaAutomation::serverEvent()
{
    // The program subscribes to the server's events but acts on none of them.
}

QVariant TKestravaAutomation::read(const char *property, const char *callText, const char *file,
                                   int line)
{
    ensureConnected();
    QDBusMessage get = QDBusMessage::createMethodCall(
        busName(), objectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << interfaceName() << QString::fromLatin1(property);
    const QDBusMessage reply = m_bus.call(get);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        return reply.arguments().constFirst().value<QDBusVariant>().variant();

    const QDBusError error(reply);
    HrCheck(QString::fromLatin1(callText), codeOf(error), error.message(), file, line);
    return {};
}

void TKestravaAutomation::write(const char *property, const QVariant &value)
{
    ensureConnected();
    QDBusMessage set = QDBusMessage::createMethodCall(
        busName(), objectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Set"));
    set << interfaceName() << QString::fromLatin1(property) << QVariant::fromValue(QDBusVariant(value));
    m_bus.call(set);
}

#define READ_LONG(Name)                                                                          \
    int32_t TKestravaAutomation::Name()                                                          \
    {                                                                                            \
        return read(#Name, "GetDefaultInterface()->get_" #Name "((long*)&Value)", __FILE__,      \
                    __LINE__)                                                                    \
            .toInt();                                                                            \
    }
#define READ_TEXT(Name)                                                                          \
    QString TKestravaAutomation::Name()                                                          \
    {                                                                                            \
        return read(#Name, "GetDefaultInterface()->get_" #Name "((BSTR*)&Value)", __FILE__,      \
                    __LINE__)                                                                    \
            .toString();                                                                         \
    }
#define READ_DOUBLE(Name)                                                                        \
    double TKestravaAutomation::Name()                                                           \
    {                                                                                            \
        return read(#Name, "GetDefaultInterface()->get_" #Name "((double*)&Value)", __FILE__,    \
                    __LINE__)                                                                    \
            .toDouble();                                                                         \
    }

READ_LONG(GroupsNum)
READ_LONG(GroupCarsNum)
READ_TEXT(GroupName)
READ_TEXT(GroupAddress)
READ_TEXT(GroupContacts)
READ_TEXT(GroupFileName)
READ_TEXT(CarModel)
READ_TEXT(CarNumber)
READ_TEXT(CarRoute)
READ_TEXT(CarDrivers)
READ_TEXT(CarAlias)
READ_TEXT(CarTelNum)
READ_TEXT(CarCheckPointsFile)
READ_LONG(CarDevice)
READ_LONG(ComputingBusy)
READ_LONG(TripsNum)
READ_LONG(TripCrdEntriesNum)
READ_LONG(TripEntriesNum)
READ_DOUBLE(EntryStartLatitude)
READ_DOUBLE(EntryStartLongitude)

std::shared_ptr<const kestrava::TrackBlock> TKestravaAutomation::TrackCrdsArray()
{
    ensureConnected();
    QString error;
    auto block = kestrava::readTrackCrdsArray(m_bus, &error);
    if (!block) {
        HrCheck(QStringLiteral("GetDefaultInterface()->get_TrackCrdsArray((VARIANT*)&Value)"),
                HResult::Fail, error, __FILE__, __LINE__);
    }
    return block;
}

void TKestravaAutomation::setGroupIndex(int32_t index)
{
    write("GroupIndex", index);
}

void TKestravaAutomation::setCarIndex(int32_t index)
{
    write("CarIndex", index);
}

void TKestravaAutomation::setTripIndex(int32_t index)
{
    write("TripIndex", index);
}

void TKestravaAutomation::setEntryIndex(int32_t index)
{
    write("EntryIndex", index);
}

void TKestravaAutomation::setTripEntriesListTypeName(const QString &name)
{
    write("TripEntriesListTypeName", name);
}

void TKestravaAutomation::setTripEntriesListKindName(const QString &name)
{
    write("TripEntriesListKindName", name);
}

void TKestravaAutomation::StartComputing(const QString &groupFileName, int32_t device,
                                         const QString &start, const QString &end,
                                         const QString &channel, int32_t flags)
{
    ensureConnected();
    QDBusMessage call = QDBusMessage::createMethodCall(
        busName(), objectPath(), interfaceName(), QString::fromLatin1(kestrava::kMethodStartComputing));
    call << groupFileName << device << start << end << channel << flags;
    m_bus.call(call);
}
