// The Kestrava tracking server's automation interface on the D-Bus session bus.
//
// Shared by the server (kestrava/) and its clients (the program's server/
// folder, tests, benchmarks). Header only; no Qt types, so any client can use it.
//
// Connecting
//   Bus name kBusName on the session bus. A client that finds no owner gets the
//   server started by D-Bus activation (the build writes
//   <build>/dbus/services/org.polytrace.Kestrava.service and <build>/dbus/session.conf;
//   run clients under `dbus-run-session --config-file=<build>/dbus/session.conf -- ...`).
//   One object, kObjectPath, implementing kInterface.
//
// Per-client selections
//   The selections (GroupIndex, CarIndex, TripIndex, EntryIndex,
//   TripEntriesListTypeName, TripEntriesListKindName) and the last computation
//   are kept per client connection (the message sender's unique name) and are
//   forgotten when that connection closes. Two clients never see each other's
//   selections or results. Defaults for a new connection: indices 1, type
//   "parks", kind "". Indices are 1-based.
//
// Properties: standard org.freedesktop.DBus.Properties Get / Set / GetAll on
//   kInterface (so `busctl get-property` and `gdbus call ... Properties.Get`
//   work). Writes store the value as given (range is checked by the reads that
//   use it); a write of the wrong type, or to a read-only property, is an error.
//   GetAll returns the properties that can be answered for the current
//   selections and omits the others (and always TrackCrdsArray, a bulk read).
//   Property values are not cached: each read looks at the store as it is.
//
//   name                         access  D-Bus type  meaning
//   GroupsNum                    r       i   number of groups
//   GroupIndex                   rw      i   current group, 1..GroupsNum
//   GroupCarsNum                 r       i   vehicles of the current group
//   GroupName, GroupAddress,
//   GroupContacts                r       s   of the current group
//   GroupFileName                r       s   opaque key of the current group (never a path)
//   CarIndex                     rw      i   current vehicle, 1..GroupCarsNum
//   CarModel, CarNumber, CarRoute, CarDrivers, CarAlias, CarTelNum,
//   CarCheckPointsFile           r       s   of the current vehicle
//   CarDevice                    r       i   device number of the current vehicle
//   ComputingBusy                r       i   1 while this client's computation runs, else 0
//   TripsNum                     r       i   trips of the last computation (0 or 1)
//   TripIndex                    rw      i   current trip, 1..TripsNum
//   TripCrdEntriesNum            r       i   points of the current trip's track
//   TrackCrdsArray               r       ad  5 doubles per point, see kTrackStride
//                                            (error TooLarge above the D-Bus array
//                                            limit: use kMethodTrackCrdsBlock)
//   TripEntriesListTypeName      rw      s   "parks", "blinds", "power_off",
//                                            "over_speed", "sensor_on"
//   TripEntriesListKindName      rw      s   "" for the first four, "num1".."num8"
//                                            for "sensor_on"
//   TripEntriesNum               r       i   entries of the selected list
//   EntryIndex                   rw      i   current entry, 1..TripEntriesNum
//   EntryStartLatitude,
//   EntryStartLongitude          r       d   degrees, where the entry starts
//   EntryEndLatitude,
//   EntryEndLongitude            r       d   degrees, where it ends
//   EntryStartTime, EntryEndTime r       d   unix time (UTC seconds)
//   EntryMaxSpeed                r       d   km/h, highest speed within the entry
//
// Methods of kInterface
//   StartComputing(s groupFileName, i device, s start, s end, s channel, i flags)
//       Starts computing the trip of `device` (which must belong to the group
//       `groupFileName`) between start and end, texts "dd.mm.yyyy hh:mm:ss" in
//       the server's local time zone (stored times are UTC). channel and flags
//       are accepted and ignored. Returns at once; ComputingBusy reads 1 until
//       the work ends, then OnEndComputing is sent to this client. A bad text,
//       unknown group or device is returned as an error here and also by the
//       later reads (TripsNum, ...), while ComputingBusy reads 0. An end before
//       the start is accepted and yields TripsNum 0.
//   TrackCrdsBlock() -> (h block, x doubles)
//       The current trip's TrackCrdsArray as a sealed (immutable) memfd holding
//       `doubles` native-endian doubles; no size limit. Use kestrava_trackblock's
//       readTrackCrdsArray() rather than calling it by hand.
//   Parameters() -> (a{sd})                 detection thresholds (see kestrava/README.md)
//   SetParameter(s name, d value)           changes one; emits OnChangeParameters.
//       Written off the bus thread: the reply comes when the write is done.
//       While an import holds the database it fails at once (after at most
//       a quarter second) with Database, "the database is busy: ...".
//   LastPositions() -> (ad positions)
//       The last stored position of every vehicle that has one, in device
//       order: kLastStride doubles each (see kLast*); an unknown speed is NaN.
//
// Signals of kInterface (events)
//   OnChangeCarsLists()            groups or vehicles changed
//   OnReceiveOnlineData(i device)  new positions were stored for a device (live
//                                  positions: at most once a second per device,
//                                  all devices of a second sent together)
//   OnCloseServer()                the server is shutting down
//   OnChangeParameters()           a threshold changed
//   OnEndComputing(i tripsNum)     sent only to the client whose computation ended
//
// Errors: every read that cannot be answered returns a D-Bus error named
//   kErrorPrefix + one of:
//     OutOfRange       an index selection outside 1..count
//     NotComputed      no StartComputing yet on this connection
//     Busy             the computation still runs (ComputingBusy is 1)
//     BadPeriod, UnknownGroup, UnknownDevice   the last StartComputing failed
//     UnknownList      no entry list for TripEntriesListTypeName/KindName
//     UnknownProperty, ReadOnly, InvalidArgument (a write of the wrong type)
//     TooLarge         TrackCrdsArray above the D-Bus array limit
//     Database         the store could not be read (or, for SetParameter, written)
//     Released         this connection's result was released to keep all
//                      connections' results under the server's cap (the
//                      oldest go first; see kestrava/README.md): compute again
//   A method called with the wrong signature gets
//   org.freedesktop.DBus.Error.InvalidArgs. The object also answers
//   org.freedesktop.DBus.Introspectable and org.freedesktop.DBus.Peer.
#pragma once

namespace kestrava {

inline constexpr const char *kBusName = "org.polytrace.Kestrava"; // stands for CLSID_KestravaAutomation
inline constexpr const char *kObjectPath = "/org/polytrace/Kestrava";
inline constexpr const char *kInterface = "org.polytrace.Kestrava.Automation"; // IKestravaAutomation
inline constexpr const char *kErrorPrefix = "org.polytrace.Kestrava.Error.";

inline constexpr const char *kMethodStartComputing = "StartComputing";
inline constexpr const char *kMethodTrackCrdsBlock = "TrackCrdsBlock";
inline constexpr const char *kMethodParameters = "Parameters";
inline constexpr const char *kMethodSetParameter = "SetParameter";
inline constexpr const char *kMethodLastPositions = "LastPositions";

// LastPositions layout: kLastStride doubles per vehicle.
inline constexpr int kLastStride = 5;
inline constexpr int kLastDevice = 0;
inline constexpr int kLastTime = 1; // unix time, UTC seconds (fractional)
inline constexpr int kLastLongitude = 2;
inline constexpr int kLastLatitude = 3;
inline constexpr int kLastSpeed = 4; // km/h, NaN when unknown

// TrackCrdsArray layout: kTrackStride doubles per point, in time order.
inline constexpr int kTrackStride = 5;
inline constexpr int kTrackTime = 0; // unix time, UTC seconds (fractional)
inline constexpr int kTrackLongitude = 1; // degrees east
inline constexpr int kTrackLatitude = 2; // degrees north
inline constexpr int kTrackSpeed = 3; // km/h
inline constexpr int kTrackCourse = 4; // degrees clockwise from north, 0..360

// Entry list names: type, kind.
inline constexpr const char *kListParks = "parks";
inline constexpr const char *kListBlinds = "blinds";
inline constexpr const char *kListPowerOff = "power_off";
inline constexpr const char *kListOverSpeed = "over_speed";
inline constexpr const char *kListSensorOn = "sensor_on"; // kinds "num1".."num8"

} // namespace kestrava
