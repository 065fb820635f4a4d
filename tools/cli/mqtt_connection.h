#pragma once
// What the publisher and the subscriber share of libmosquitto: the library's
// start, the client handle, its user, password and TLS, and how a failed
// connection is told by kind. Inside the MQTT client only.

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <cstdint>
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
// A broker's refusal (its MQTT 5 CONNACK reason), by kind. willBytes: the
// size of the last will the station asked for (0: none), which a broker
// refuses as too large when it is over its message size limit.
BrokerCheck Refusal(int reason, const BrokerAccess& access, std::size_t willBytes = 0);
// Whether a PUBACK's reason says the broker took the message (MQTT 5: below
// 0x80, "no matching subscribers" included).
inline bool Accepted(int reason) { return reason < 0x80; }
// A broker's refusal of one message, for a person: its words and what to do.
std::string PublishRefusal(int reason, const BrokerAccess& access, const std::string& topic);
// Sets the protocol (MQTT 5, whose acknowledgements say whether the broker
// took a message), the user, the password and TLS; a failure names the files.
std::optional<BrokerCheck> Configure(mosquitto* handle, const BrokerAccess& access);

// CONNECT properties: the largest packet this client takes (0: no limit of
// its own). Owned; freed with the object.
class ConnectProperties {
 public:
  explicit ConnectProperties(std::uint32_t maxPacket);
  ~ConnectProperties() { mosquitto_property_free_all(&list_); }
  ConnectProperties(const ConnectProperties&) = delete;
  ConnectProperties& operator=(const ConnectProperties&) = delete;
  const mosquitto_property* Get() const { return list_; }

 private:
  mosquitto_property* list_ = nullptr;
};

}  // namespace velmora::cli::mqtt
