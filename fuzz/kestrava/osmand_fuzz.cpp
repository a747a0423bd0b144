// HTTP requests from the network, framed and decoded as the OsmAnd listener
// does: every request at the front of the bytes, until one is incomplete or
// fails. Nothing may read outside the input, loop, or accept a position
// outside the ranges.
#include "intake/http_request.h"
#include "intake/osmand_decoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    kestrava::PositionRanges ranges;
    ranges.latestMs = 1700000000000LL;
    while (!bytes.empty()) {
        const kestrava::HttpParse p = kestrava::parseHttpRequest(bytes);
        if (p.state != kestrava::HttpParse::State::Complete)
            break;
        if (p.consumed == 0 || p.consumed > bytes.size() || p.request.body.size() > kestrava::kMaxBodyBytes)
            std::abort();
        const kestrava::OsmAndDecode d = kestrava::decodeOsmAnd(p.request, ranges, 1690000000000LL);
        if (d.ok &&
            (d.deviceId.empty() || d.deviceId.size() > kestrava::kMaxDeviceIdBytes ||
             !ranges.problem(d.position).isEmpty() || !(d.position.lat >= -90 && d.position.lat <= 90) ||
             !(d.position.lon >= -180 && d.position.lon <= 180)))
            std::abort();
        bytes.remove_prefix(p.consumed);
    }
    return 0;
}
