/*
 * Splits a publish URL into TLS flag, user, host, port and topic prefix, and words the reason when
 * a piece is unacceptable. The parser works left to right, each step cutting its piece from what
 * the previous one left, and returns at the first problem. The prefix is checked level by level
 * with the same test that is offered to callers for single topic names.
 */
#include "production/publish_url.h"

#include <algorithm>
#include <cstdlib>

namespace velmora::production {

namespace {

constexpr std::size_t kMaxTopicLevel = 256;

// Returns false so that a check can set the error and leave the parser in one statement.
bool Fail(std::string& error, const std::string& text, const std::string& why) {
  error = "the publish URL " + text + " " + why;
  return false;
}

}  // namespace

std::string PublishUrl::Address() const {
  // The parser stores an IPv6 host without its brackets; a colon in the host is what tells that
  // they must be put back.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The phrases continue a sentence ending in "that", as the parser builds it. Length counts bytes,
// not characters.
std::string TopicLevelProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.size() > kMaxTopicLevel) return "is longer than 256 bytes";
  if (name.find_first_of("+#/") != std::string::npos) return "holds '+', '#' or '/', which MQTT topics reserve";
  if (name.find('\0') != std::string::npos) return "holds a NUL byte";
  return {};
}

bool ParsePublishUrl(const std::string& text, PublishUrl& url, std::string& error) {
  // Fields are filled in as parsing goes, so after a failure url may hold some of them; use it
  // only on true.
  url = {};
  std::string rest;
  if (text.rfind("mqtt://", 0) == 0) {
    rest = text.substr(7);
  } else if (text.rfind("mqtts://", 0) == 0) {
    url.tls = true;
    rest = text.substr(8);
  } else {
    return Fail(error, text, "does not start with mqtt:// or mqtts:// (as mqtt://station@broker/factory/line3)");
  }
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  url.prefix = slash == std::string::npos ? "" : rest.substr(slash + 1);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    url.user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (url.user.find(':') != std::string::npos) {
      return Fail(error, "(" + text.substr(0, text.find("://") + 3) + url.user.substr(0, url.user.find(':')) + ":...)",
                  "holds a password; give it in VELMORA_MQTT_PASSWORD or with --publish-password-file, never in "
                  "the URL");
    }
    if (url.user.empty()) return Fail(error, text, "has an empty user before '@'");
  }
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return Fail(error, text, "has an IPv6 address without its closing ']'");
    url.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return Fail(error, text, "has something other than :PORT after ']'");
      portText = authority.substr(close + 2);
    }
  } else {
    // Without brackets the first colon ends the host, so a bare fe80::1 leaves ":1" as its port
    // and is refused below.
    const std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (url.host.empty()) return Fail(error, text, "names no broker (mqtt://HOST/PREFIX)");
  url.port = url.tls ? 8883 : 1883;
  // The second test catches "host:", where a port was announced but none given.
  if (!portText.empty() || authority.back() == ':') {
    char* end = nullptr;
    const long port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end != '\0' || port < 1 || port > 65535) {
      return Fail(error, text, "has a port that is not a number from 1 to 65535");
    }
    url.port = static_cast<int>(port);
  }
  if (url.prefix.empty()) return Fail(error, text, "names no topic prefix (mqtt://HOST/PREFIX, as factory/line3)");
  // With <=, a trailing slash is noticed: "factory/" gives start 8 at size 8, hence an empty last
  // level.
  for (std::size_t start = 0; start <= url.prefix.size();) {
    const std::size_t end = std::min(url.prefix.find('/', start), url.prefix.size());
    const std::string level = url.prefix.substr(start, end - start);
    if (level.empty()) return Fail(error, text, "has an empty level in its prefix '" + url.prefix + "'");
    if (const std::string problem = TopicLevelProblem(level); !problem.empty()) {
      return Fail(error, text, "has a prefix level '" + level + "' that " + problem);
    }
    start = end + 1;
  }
  return true;
}

}  // namespace velmora::production
