// The period texts of StartComputing: "dd.mm.yyyy hh:mm:ss" in the server's
// local time zone, returned as unix milliseconds (UTC).
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kestrava {

std::optional<std::int64_t> parsePeriodText(const QString &text);

} // namespace kestrava
