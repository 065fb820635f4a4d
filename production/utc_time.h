#pragma once
// Moments written as ISO 8601 / RFC 3339 text: the production record's time
// stamps and log summary's --since. Text without an offset is taken as UTC,
// the zone every record is written in.

#include <chrono>
#include <optional>
#include <string>

namespace velmora::production {

// Microseconds since 1970-01-01T00:00:00Z.
using UtcTime = std::chrono::microseconds;

// A date (2026-12-17, its midnight) or a time (2026-12-17T13:00 or with a
// space for the T, optional seconds and fraction, then optionally Z or an
// offset such as +01:00); nothing else, and only days that exist.
std::optional<UtcTime> ParseUtcTime(const std::string& text);

// 2026-12-17T12:00:00Z, with the fraction when there is one.
std::string UtcTimeText(UtcTime time);

}  // namespace velmora::production
