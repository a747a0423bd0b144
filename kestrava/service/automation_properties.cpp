// Property reads and writes of the automation object, for one client.
#include "service/automation_object.h"

#include <QDBusMetaType>

#include <cstring>
#include <sys/mman.h>

namespace kestrava {

namespace {

// The bus refuses arrays above 64 MiB; past that the track only travels as a block.
constexpr std::size_t kMaxDBusArrayBytes = 64u * 1024u * 1024u;

// Builds an OutOfRange failure that names the valid 1-based range: CarIndex 7 in a group of 3 cars
// gives "CarIndex 7 is out of range 1..3". An empty list gives "1..0".
DBusFailure outOfRange(const char *what, int index, int count)
{
    return DBusFailure::make(
        "OutOfRange", QStringLiteral("%1 %2 is out of range 1..%3").arg(QLatin1String(what)).arg(index).arg(count));
}

bool isIndexProperty(const QString &name)
{
    return name == QLatin1String("GroupIndex") || name == QLatin1String("CarIndex") ||
        name == QLatin1String("TripIndex") || name == QLatin1String("EntryIndex");
}

bool isTextSelection(const QString &name)
{
    return name == QLatin1String("TripEntriesListTypeName") || name == QLatin1String("TripEntriesListKindName");
}

// Accepts only integer variant types, so a double, bool or string is refused even when it holds a
// whole number. The ULongLong test refuses unsigned values above INT32_MAX, whatever toLongLong
// makes of them. Any value that fits, negative or zero included, is returned.
std::optional<int> toInt32(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong x = v.toLongLong(&ok);
        if (ok && x >= INT32_MIN && x <= INT32_MAX &&
            !(v.metaType().id() == QMetaType::ULongLong && v.toULongLong() > INT32_MAX))
            return static_cast<int>(x);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// Also tells writeProperty which names exist but cannot be written, so those get ReadOnly instead
// of UnknownProperty.
const QStringList &readablePropertyNames()
{
    static const QStringList names = {QStringLiteral("GroupsNum"),
                                      QStringLiteral("GroupIndex"),
                                      QStringLiteral("GroupCarsNum"),
                                      QStringLiteral("GroupName"),
                                      QStringLiteral("GroupAddress"),
                                      QStringLiteral("GroupContacts"),
                                      QStringLiteral("GroupFileName"),
                                      QStringLiteral("CarIndex"),
                                      QStringLiteral("CarModel"),
                                      QStringLiteral("CarNumber"),
                                      QStringLiteral("CarRoute"),
                                      QStringLiteral("CarDrivers"),
                                      QStringLiteral("CarAlias"),
                                      QStringLiteral("CarTelNum"),
                                      QStringLiteral("CarCheckPointsFile"),
                                      QStringLiteral("CarDevice"),
                                      QStringLiteral("ComputingBusy"),
                                      QStringLiteral("TripsNum"),
                                      QStringLiteral("TripIndex"),
                                      QStringLiteral("TripCrdEntriesNum"),
                                      QStringLiteral("TrackCrdsArray"),
                                      QStringLiteral("TripEntriesListTypeName"),
                                      QStringLiteral("TripEntriesListKindName"),
                                      QStringLiteral("TripEntriesNum"),
                                      QStringLiteral("EntryIndex"),
                                      QStringLiteral("EntryStartLatitude"),
                                      QStringLiteral("EntryStartLongitude"),
                                      QStringLiteral("EntryEndLatitude"),
                                      QStringLiteral("EntryEndLongitude"),
                                      QStringLiteral("EntryStartTime"),
                                      QStringLiteral("EntryEndTime"),
                                      QStringLiteral("EntryMaxSpeed")};
    return names;
}

// Only the four indexes and the two entry-list names are writable. Every other known name gives
// ReadOnly, and any other name gives UnknownProperty. All writes change only this client's
// ClientState, never the store.
std::optional<DBusFailure> AutomationObject::writeProperty(ClientState &c, const QString &name, const QVariant &value)
{
    if (isIndexProperty(name)) {
        // A 0 or -5 passes here and only turns into OutOfRange when a read uses that index.
        const auto v = toInt32(value);
        if (!v)
            return DBusFailure::make("InvalidArgument", QStringLiteral("%1 takes an integer (i)").arg(name));
        // Stored as given: the reads that use it check the range.
        if (name == QLatin1String("GroupIndex"))
            c.groupIndex = *v;
        else if (name == QLatin1String("CarIndex"))
            c.carIndex = *v;
        else if (name == QLatin1String("TripIndex"))
            c.tripIndex = *v;
        else
            c.entryIndex = *v;
        return std::nullopt;
    }
    if (isTextSelection(name)) {
        // The type must be exactly a string. The pair is not checked against the lists here, so a
        // wrong pair shows up later as UnknownList.
        if (value.metaType().id() != QMetaType::QString)
            return DBusFailure::make("InvalidArgument", QStringLiteral("%1 takes a text (s)").arg(name));
        (name == QLatin1String("TripEntriesListTypeName") ? c.typeName : c.kindName) = value.toString();
        return std::nullopt;
    }
    if (readablePropertyNames().contains(name))
        return DBusFailure::make("ReadOnly", QStringLiteral("%1 is read-only").arg(name));
    return DBusFailure::make("UnknownProperty", QStringLiteral("no property %1").arg(name));
}

// Selections, GroupsNum and ComputingBusy are answered without a computed result. The rest is
// routed by prefix, and a name with none of these prefixes falls through to readTripProperty,
// which reports it as unknown.
std::optional<DBusFailure> AutomationObject::readProperty(ClientState &c, const QString &name, QVariant *out)
{
    if (name == QLatin1String("GroupIndex")) {
        *out = c.groupIndex;
        return std::nullopt;
    }
    if (name == QLatin1String("CarIndex")) {
        *out = c.carIndex;
        return std::nullopt;
    }
    if (name == QLatin1String("TripIndex")) {
        *out = c.tripIndex;
        return std::nullopt;
    }
    if (name == QLatin1String("EntryIndex")) {
        *out = c.entryIndex;
        return std::nullopt;
    }
    if (name == QLatin1String("TripEntriesListTypeName")) {
        *out = c.typeName;
        return std::nullopt;
    }
    if (name == QLatin1String("TripEntriesListKindName")) {
        *out = c.kindName;
        return std::nullopt;
    }
    // Handled before the Group prefix test because readGroupProperty's list does not contain it.
    if (name == QLatin1String("GroupsNum")) {
        *out = m_store->groupCount();
        return std::nullopt;
    }
    if (name == QLatin1String("ComputingBusy")) {
        *out = c.busy ? 1 : 0;
        return std::nullopt;
    }
    if (name.startsWith(QLatin1String("Group")))
        return readGroupProperty(c, name, out);
    if (name.startsWith(QLatin1String("Car")))
        return readCarProperty(c, name, out);
    return readTripProperty(c, name, out);
}

// The name is checked before the store, so a misspelt Group name gives UnknownProperty even while
// GroupIndex is out of range.
std::optional<DBusFailure> AutomationObject::readGroupProperty(ClientState &c, const QString &name, QVariant *out)
{
    static const QStringList known = {QStringLiteral("GroupCarsNum"), QStringLiteral("GroupName"),
                                      QStringLiteral("GroupAddress"), QStringLiteral("GroupContacts"),
                                      QStringLiteral("GroupFileName")};
    if (!known.contains(name))
        return DBusFailure::make("UnknownProperty", QStringLiteral("no property %1").arg(name));
    const auto g = m_store->groupAt(c.groupIndex);
    // The failure reports the current group count as the upper bound.
    if (!g)
        return outOfRange("GroupIndex", c.groupIndex, m_store->groupCount());
    if (name == QLatin1String("GroupCarsNum"))
        *out = m_store->vehicleCount(g->id);
    else if (name == QLatin1String("GroupName"))
        *out = g->name;
    else if (name == QLatin1String("GroupAddress"))
        *out = g->address;
    else if (name == QLatin1String("GroupContacts"))
        *out = g->contacts;
    else
        *out = g->fileId;
    return std::nullopt;
}

// CarIndex counts within the group selected by GroupIndex. The group is resolved first, so a bad
// GroupIndex is reported before a bad CarIndex.
std::optional<DBusFailure> AutomationObject::readCarProperty(ClientState &c, const QString &name, QVariant *out)
{
    static const QStringList known = {QStringLiteral("CarModel"),           QStringLiteral("CarNumber"),
                                      QStringLiteral("CarRoute"),           QStringLiteral("CarDrivers"),
                                      QStringLiteral("CarAlias"),           QStringLiteral("CarTelNum"),
                                      QStringLiteral("CarCheckPointsFile"), QStringLiteral("CarDevice")};
    if (!known.contains(name))
        return DBusFailure::make("UnknownProperty", QStringLiteral("no property %1").arg(name));
    const auto g = m_store->groupAt(c.groupIndex);
    if (!g)
        return outOfRange("GroupIndex", c.groupIndex, m_store->groupCount());
    const auto v = m_store->vehicleAt(g->id, c.carIndex);
    if (!v)
        return outOfRange("CarIndex", c.carIndex, m_store->vehicleCount(g->id));
    if (name == QLatin1String("CarModel"))
        *out = v->model;
    else if (name == QLatin1String("CarNumber"))
        *out = v->number;
    else if (name == QLatin1String("CarRoute"))
        *out = v->route;
    else if (name == QLatin1String("CarDrivers"))
        *out = v->drivers;
    else if (name == QLatin1String("CarAlias"))
        *out = v->alias;
    else if (name == QLatin1String("CarTelNum"))
        *out = v->phone;
    else if (name == QLatin1String("CarCheckPointsFile"))
        *out = v->checkpointsFile;
    else
        *out = v->device;
    return std::nullopt;
}

// The checks run in order: a running computation, then the error stored by the last failed
// StartComputing, returned under its own recorded name, then no result yet. The pointer it hands
// out stays valid only while c.result holds the result.
std::optional<DBusFailure> AutomationObject::currentTrip(ClientState &c, const TripResult **trip)
{
    if (c.busy)
        return DBusFailure::make("Busy", QStringLiteral("the computation is still running"));
    if (!c.errorName.isEmpty())
        return DBusFailure{c.errorName, c.errorMessage};
    if (!c.result)
        return DBusFailure::make("NotComputed", QStringLiteral("nothing computed yet: call StartComputing"));
    *trip = c.result.get();
    return std::nullopt;
}

// Resolves the selected entry through currentTrip, TripIndex, the type and kind names, then
// EntryIndex. Each step returns its own failure, so the first bad selection is the one reported.
std::optional<DBusFailure> AutomationObject::currentEntry(ClientState &c, const TripEntry **entry)
{
    const TripResult *trip = nullptr;
    if (auto f = currentTrip(c, &trip))
        return f;
    // TripIndex must lie in 1..tripsNum, although the entries below are picked by the list alone.
    if (c.tripIndex < 1 || c.tripIndex > trip->tripsNum)
        return outOfRange("TripIndex", c.tripIndex, trip->tripsNum);
    const auto list = eventListByName(c.typeName, c.kindName);
    if (!list)
        return DBusFailure::make("UnknownList",
                                 QStringLiteral("no entry list '%1' kind '%2'").arg(c.typeName, c.kindName));
    const auto &entries = trip->events[static_cast<std::size_t>(*list)];
    // EntryIndex is 1-based: EntryIndex 1 reads entries[0], and EntryIndex 0 is OutOfRange.
    if (c.entryIndex < 1 || static_cast<std::size_t>(c.entryIndex) > entries.size())
        return outOfRange("EntryIndex", c.entryIndex, static_cast<int>(entries.size()));
    *entry = &entries[static_cast<std::size_t>(c.entryIndex - 1)];
    return std::nullopt;
}

// Entry names go through currentEntry. TripsNum needs only a finished result, while the other trip
// names also need a valid TripIndex. The track array is copied from the result's track block.
std::optional<DBusFailure> AutomationObject::readTripProperty(ClientState &c, const QString &name, QVariant *out)
{
    if (name.startsWith(QLatin1String("Entry"))) {
        static const QStringList known = {QStringLiteral("EntryStartLatitude"), QStringLiteral("EntryStartLongitude"),
                                          QStringLiteral("EntryEndLatitude"),   QStringLiteral("EntryEndLongitude"),
                                          QStringLiteral("EntryStartTime"),     QStringLiteral("EntryEndTime"),
                                          QStringLiteral("EntryMaxSpeed")};
        // As with groups, an unknown Entry name is refused before any computation state is
        // consulted.
        if (!known.contains(name))
            return DBusFailure::make("UnknownProperty", QStringLiteral("no property %1").arg(name));
        const TripEntry *e = nullptr;
        if (auto f = currentEntry(c, &e))
            return f;
        if (name == QLatin1String("EntryStartLatitude"))
            *out = e->startLat;
        else if (name == QLatin1String("EntryStartLongitude"))
            *out = e->startLon;
        else if (name == QLatin1String("EntryEndLatitude"))
            *out = e->endLat;
        else if (name == QLatin1String("EntryEndLongitude"))
            *out = e->endLon;
        else if (name == QLatin1String("EntryStartTime"))
            *out = e->startTime;
        else if (name == QLatin1String("EntryEndTime"))
            *out = e->endTime;
        else
            *out = e->maxSpeed;
        return std::nullopt;
    }
    const bool isTrip = name == QLatin1String("TripsNum") || name == QLatin1String("TripCrdEntriesNum") ||
        name == QLatin1String("TrackCrdsArray") || name == QLatin1String("TripEntriesNum");
    if (!isTrip)
        return DBusFailure::make("UnknownProperty", QStringLiteral("no property %1").arg(name));
    const TripResult *trip = nullptr;
    if (auto f = currentTrip(c, &trip))
        return f;
    // Answered before the TripIndex check, so a client can learn the count while its index is
    // still invalid.
    if (name == QLatin1String("TripsNum")) {
        *out = trip->tripsNum;
        return std::nullopt;
    }
    if (c.tripIndex < 1 || c.tripIndex > trip->tripsNum)
        return outOfRange("TripIndex", c.tripIndex, trip->tripsNum);
    if (name == QLatin1String("TripCrdEntriesNum")) {
        *out = static_cast<int>(trip->points);
        return std::nullopt;
    }
    if (name == QLatin1String("TripEntriesNum")) {
        // Counts the entries of the list named by TypeName and KindName, with the same UnknownList
        // failure as currentEntry.
        const auto list = eventListByName(c.typeName, c.kindName);
        if (!list)
            return DBusFailure::make("UnknownList",
                                     QStringLiteral("no entry list '%1' kind '%2'").arg(c.typeName, c.kindName));
        *out = static_cast<int>(trip->events[static_cast<std::size_t>(*list)].size());
        return std::nullopt;
    }
    // TrackCrdsArray through ordinary marshalling: fine for small tracks and
    // generic clients; kestrava_trackblock takes the block instead.
    const std::size_t doubles = trip->track->doubles();
    // The test counts bytes, not points: a track of 8,388,608 doubles is exactly 64 MiB and is
    // already refused.
    if (doubles * sizeof(double) >= kMaxDBusArrayBytes)
        return DBusFailure::make(
            "TooLarge",
            QStringLiteral("the track has %1 points, above the D-Bus array limit: read it with TrackCrdsBlock")
                .arg(trip->points));
    QList<double> values(static_cast<qsizetype>(doubles));
    // An empty track skips the mapping, since mmap refuses a zero length, and replies with an
    // empty array.
    if (doubles > 0) {
        // The track block is read through its file descriptor, mapped read-only from offset 0 just
        // long enough to copy it.
        void *p = ::mmap(nullptr, doubles * sizeof(double), PROT_READ, MAP_SHARED, trip->track->fd(), 0);
        if (p == MAP_FAILED)
            return DBusFailure::make("Database", QStringLiteral("cannot map the track block"));
        // The copy lets the reply own its data, so the mapping can be released at once.
        std::memcpy(values.data(), p, doubles * sizeof(double));
        ::munmap(p, doubles * sizeof(double));
    }
    *out = QVariant::fromValue(values);
    return std::nullopt;
}

} // namespace kestrava
