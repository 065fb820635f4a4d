#pragma once
// Where a station publishes: mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts://
// for TLS. The password is never part of it: it comes from
// VELMORA_MQTT_PASSWORD or a file, so that it shows in no process list,
// shell history or configuration file.

#include <string>

namespace velmora::production {

struct PublishUrl {
  bool tls = false;
  std::string user;  // empty: none
  std::string host;
  int port = 0;
  std::string prefix;  // one topic level or more ("factory/line3"), never a wildcard
  // host:port as a person reads it ([::1]:1883 for an IPv6 address).
  std::string Address() const;
};

// Reads text as a publish URL; false with the reason (for a person) when it
// is not one.
bool ParsePublishUrl(const std::string& text, PublishUrl& url, std::string& error);

// A station's topic: PREFIX/STATION/what ("record" or "status").
inline std::string StationTopic(const PublishUrl& url, const std::string& station, const char* what) {
  return url.prefix + "/" + station + "/" + what;
}

// Why name cannot be a topic level (empty, a wildcard, a '/', a NUL, longer
// than 256 bytes), or empty when it can.
std::string TopicLevelProblem(const std::string& name);

}  // namespace velmora::production
