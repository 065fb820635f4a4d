#pragma once
// The one JSON writer of every report (velmora-cli's --json output, the
// page's loader report): nlohmann-json with the keys in the order they were
// added, written as one line that is always valid UTF-8. A port's name is
// any bytes; each byte that is not part of a valid UTF-8 sequence is
// written as U+FFFD.

#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

using Json = nlohmann::ordered_json;

inline std::string JsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Seconds to the millisecond, as reports give them.
inline double JsonSeconds(double seconds) {
  return static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000;
}

}  // namespace velmora
