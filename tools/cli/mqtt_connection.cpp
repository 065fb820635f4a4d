/*
 * Prepares libmosquitto clients for connecting and turns what goes wrong into a kind the caller
 * can act on plus a sentence for a person. The order is InitLibrary, a handle made with a fresh
 * ClientId, Configure, then the connect with its properties. A connect that fails without the
 * broker's answer goes to ConnectFailure, which reads library codes; a broker's no goes to Refusal
 * or PublishRefusal, which read MQTT reason codes. The two sets of numbers overlap in value but
 * not in meaning, so a code must reach the right function.
 */
#include "tools/cli/mqtt_connection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace velmora::cli::mqtt {

// Must run before the first handle is made. The once flag lets several threads call it: one
// initialises, the others wait until that is done.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The random part sets two clients of one station apart. Station "line" gives "velmora-line-" and
// eight hex digits; an empty station gives "velmora-" and the digits, without a second dash. The
// name is cut to 32 bytes, so an id has at most 8 + 32 + 1 + 8 = 49.
std::string ClientId(const std::string& station) {
  std::random_device random;
  // Eight hex digits and the terminating zero.
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return "velmora-" + station.substr(0, 32) + (station.empty() ? "" : "-") + suffix;
}

std::string Where(const BrokerAccess& access) {
  return (access.url.tls ? "mqtts://" : "mqtt://") + access.url.Address();
}

// errno comes in as a value because later calls may change it. The caller clears it before the
// library call, so that 0 here means the system gave no reason and the text says "connection
// lost".
BrokerCheck ConnectFailure(int rc, int savedErrno, const BrokerAccess& access) {
  using K = BrokerCheck::Kind;
  switch (rc) {
    case MOSQ_ERR_EAI:
      return {K::kUnresolved, "the broker's name " + access.url.host + " does not resolve (check the publish URL)"};
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
      return {K::kUnreachable, "cannot reach the broker at " + Where(access) + " (" +
                                   (savedErrno ? std::strerror(savedErrno) : "connection lost") + ")"};
    // One code stands for several TLS failures, so the text names both sides: the CA the broker
    // was checked against, and the client certificate the broker may have turned down.
    case MOSQ_ERR_TLS:
      return {K::kCertificate,
              "TLS with the broker at " + Where(access) + " failed: its certificate does not verify against " +
                  (access.caFile.empty() ? "the system's certificate authorities (give the CA that signed it "
                                           "with --publish-ca)"
                                         : access.caFile + " (is it the CA that signed the broker's certificate, "
                                                           "for the name " + access.url.host + "?)") +
                  ", or the broker refused the client certificate"};
    default:
      return {K::kFailed, "cannot connect to the broker at " + Where(access) + ": " + mosquitto_strerror(rc)};
  }
}

// Takes the reason from the broker's CONNACK, not a library return code.
BrokerCheck Refusal(int reason, const BrokerAccess& access, std::size_t willBytes) {
  using K = BrokerCheck::Kind;
  const std::string said = mosquitto_reason_string(reason);
  const std::string who = access.url.user.empty() ? "a station without a user" : "the user " + access.url.user;
  switch (reason) {
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
    case MQTT_RC_NOT_AUTHORIZED:
    case MQTT_RC_BANNED:
    case MQTT_RC_BAD_AUTHENTICATION_METHOD:
      return {K::kRefused, "the broker at " + Where(access) + " refused " + who + " (" + said +
                               "): check the user in the URL and the password in VELMORA_MQTT_PASSWORD or "
                               "--publish-password-file"};
    case MQTT_RC_PACKET_TOO_LARGE:
      // The will travels inside the CONNECT packet, so a long one can make the connection itself
      // too large. With willBytes 0 there was no will to blame and the hint is left out.
      return {K::kFailed, "the broker at " + Where(access) + " refused the connection as too large (" + said + ")" +
                              (willBytes > 0 ? ": the station's last will (its offline status) is " +
                                                   std::to_string(willBytes) +
                                                   " bytes, over the broker's message_size_limit; raise that limit "
                                                   "(a record needs up to 64 KiB)"
                                             : std::string())};
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
    case MQTT_RC_SERVER_SHUTTING_DOWN:
    case MQTT_RC_CONNECTION_RATE_EXCEEDED:
      // The broker did answer, but with a passing condition, so it is sorted with the brokers that
      // cannot be reached rather than with refused credentials.
      return {K::kUnreachable, "the broker at " + Where(access) + " is not available (" + said + ")"};
    // Before MQTT 5 a PUBACK carried no reason code, so a refused record would look like an
    // accepted one.
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
      return {K::kFailed, "the broker at " + Where(access) + " does not speak MQTT 5 (" + said +
                              "), which a station needs to know which records the broker took: use mosquitto 1.6 "
                              "or later, or another broker with MQTT 5"};
    default:
      return {K::kFailed, "the broker at " + Where(access) + " refused the connection (" + said + ")"};
  }
}

// For reasons that Accepted turns down, 0x80 and above; the default adds no advice, only the
// broker's own words.
std::string PublishRefusal(int reason, const BrokerAccess& access, const std::string& topic) {
  const std::string said = "the broker at " + Where(access) + " refused a message on " + topic + " (" +
                           mosquitto_reason_string(reason) + ")";
  switch (reason) {
    case MQTT_RC_NOT_AUTHORIZED:
      return said + ": " + (access.url.user.empty() ? "a station without a user" : "the user " + access.url.user) +
             " may not publish there; the broker's ACL must let it write under its station's level (such as "
             "'pattern readwrite PREFIX/%u/#' with --station-name the same as the user)";
    case MQTT_RC_PACKET_TOO_LARGE:
      return said + ": it is over the broker's message size limit (message_size_limit); raise that limit (a "
                    "record needs up to 64 KiB)";
    case MQTT_RC_QUOTA_EXCEEDED:
    case MQTT_RC_MESSAGE_RATE_TOO_HIGH:
      return said + ": the broker's limits on this client are reached";
    default:
      return said;
  }
}

ConnectProperties::ConnectProperties(std::uint32_t maxPacket) {
  // MQTT 5 forbids a maximum packet size of 0, so no limit means leaving the property out; the
  // list then stays null.
  if (maxPacket > 0) mosquitto_property_add_int32(&list_, MQTT_PROP_MAXIMUM_PACKET_SIZE, maxPacket);
}

// Call it before connecting, since the protocol version, user and TLS settings take effect in the
// handshake. An empty result means success.
std::optional<BrokerCheck> Configure(mosquitto* handle, const BrokerAccess& access) {
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Records are small and go one by one: Nagle's algorithm would hold each
  // back for the acknowledgement of the one before.
  mosquitto_int_option(handle, MOSQ_OPT_TCP_NODELAY, 1);
  if (!access.url.user.empty()) {
    // A null password sends the user name alone, which differs from sending an empty password.
    mosquitto_username_pw_set(handle, access.url.user.c_str(),
                              access.password.empty() ? nullptr : access.password.c_str());
  }
  if (!access.url.tls) return std::nullopt;
  // The library takes null, not an empty string, for a file that is not given. The name is taken
  // by reference, so the pointer stays valid as long as access does.
  const auto file = [](const std::string& name) { return name.empty() ? nullptr : name.c_str(); };
  // No CA given: the system's, which a self-signed broker's certificate does not pass.
  const int rc = mosquitto_tls_set(handle, file(access.caFile), access.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                                   file(access.certFile), file(access.keyFile), nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    return BrokerCheck{BrokerCheck::Kind::kFailed,
                       "cannot use the TLS files (--publish-ca, --publish-cert, --publish-key): " +
                           std::string(mosquitto_strerror(rc))};
  }
  // The nulls leave the TLS version and the ciphers at the library's defaults.
  mosquitto_tls_opts_set(handle, 1 /* verify the peer */, nullptr, nullptr);
  return std::nullopt;
}

}  // namespace velmora::cli::mqtt
