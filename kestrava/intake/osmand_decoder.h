// The OsmAnd protocol over HTTP, as spoken by the Traccar Client apps, OsmAnd's
// online tracking and many driver apps: one position per request, as a GET
// query, a POST form (application/x-www-form-urlencoded) or the JSON body of
// the current Traccar Client, told apart by content.
#pragma once

#include "core/position.h"
#include "core/position_ranges.h"
#include "intake/http_request.h"

#include <string>

namespace kestrava {

struct OsmAndDecode {
    bool ok = false;
    std::string deviceId; // as the device sent it (bounded, see kMaxDeviceIdBytes)
    Position position;
    std::string badField; // !ok: the parameter that is missing or wrong
    std::string why; // !ok: what is wrong with it
};

inline constexpr std::size_t kMaxDeviceIdBytes = 128;

// Speeds are knots in the query and form, metres per second in the JSON
// body; stored as km/h. A request without a timestamp is taken at nowMs.
OsmAndDecode decodeOsmAnd(const HttpRequest &request, const PositionRanges &ranges, std::int64_t nowMs);

} // namespace kestrava
