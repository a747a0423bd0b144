// An NMEA stream from the network, split into lines as the listener splits
// it and fed to one session. A position may only come after a login and must
// lie in the ranges.
#include "intake/nmea_session.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    kestrava::PositionRanges ranges;
    ranges.latestMs = 1700000000000LL;
    kestrava::NmeaSession session;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find_first_of("\r\n");
        const std::string_view line = bytes.substr(0, end);
        if (session.take(line, ranges) == kestrava::NmeaSession::Kind::Fix &&
            (!session.loggedIn() || !ranges.problem(session.position()).isEmpty()))
            std::abort();
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return 0;
}
