#pragma once
// What the publisher and the subscriber share of libmosquitto: the library's
// start, the client handle, its user, password and TLS, and how a failed
// connection is told by kind. Inside the MQTT client only.

#include <mosquitto.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tools/cli/mqtt_client.h"

namespace velmora::cli::mqtt {

inline constexpr int kKeepAliveSeconds = 15;
inline constexpr auto kFirstRetry = std::chrono::seconds(1);
inline constexpr auto kLongestRetry = std::chrono::seconds(30);

void InitLibrary();

struct MosquittoDeleter {
  void operator()(mosquitto* handle) const { mosquitto_destroy(handle); }
};
using Mosquitto = std::unique_ptr<mosquitto, MosquittoDeleter>;

// A client id of its own for every connection, so that two runs (or a run
// and its doctor) never take each other's session.
std::string ClientId(const std::string& station);
// mqtt://HOST:PORT or mqtts://HOST:PORT, for messages.
std::string Where(const BrokerAccess& access);
// A connection that failed (a libmosquitto code, errno as it was), by kind.
BrokerCheck ConnectFailure(int rc, int savedErrno, const BrokerAccess& access);
// A broker's refusal (its CONNACK code), by kind.
BrokerCheck Refusal(int connack, const BrokerAccess& access);
// Sets the protocol, the user, the password and TLS; a failure names the files.
std::optional<BrokerCheck> Configure(mosquitto* handle, const BrokerAccess& access);

}  // namespace velmora::cli::mqtt
