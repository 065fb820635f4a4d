#include "tools/cli/mqtt_connection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace velmora::cli::mqtt {

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string ClientId(const std::string& station) {
  std::random_device random;
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return "velmora-" + station.substr(0, 32) + (station.empty() ? "" : "-") + suffix;
}

std::string Where(const BrokerAccess& access) {
  return (access.url.tls ? "mqtts://" : "mqtt://") + access.url.Address();
}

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

BrokerCheck Refusal(int connack, const BrokerAccess& access) {
  using K = BrokerCheck::Kind;
  const std::string said = mosquitto_connack_string(connack);
  if (connack == 4 || connack == 5) {
    return {K::kRefused, "the broker at " + Where(access) + " refused " +
                             (access.url.user.empty() ? "a station without a user" : "the user " + access.url.user) +
                             " (" + said + "): check the user in the URL and the password in "
                             "VELMORA_MQTT_PASSWORD or --publish-password-file"};
  }
  if (connack == 3) return {K::kUnreachable, "the broker at " + Where(access) + " is not available (" + said + ")"};
  return {K::kFailed, "the broker at " + Where(access) + " refused the connection (" + said + ")"};
}

std::optional<BrokerCheck> Configure(mosquitto* handle, const BrokerAccess& access) {
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // Records are small and go one by one: Nagle's algorithm would hold each
  // back for the acknowledgement of the one before.
  mosquitto_int_option(handle, MOSQ_OPT_TCP_NODELAY, 1);
  if (!access.url.user.empty()) {
    mosquitto_username_pw_set(handle, access.url.user.c_str(),
                              access.password.empty() ? nullptr : access.password.c_str());
  }
  if (!access.url.tls) return std::nullopt;
  const auto file = [](const std::string& name) { return name.empty() ? nullptr : name.c_str(); };
  // No CA given: the system's, which a self-signed broker's certificate does not pass.
  const int rc = mosquitto_tls_set(handle, file(access.caFile), access.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                                   file(access.certFile), file(access.keyFile), nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    return BrokerCheck{BrokerCheck::Kind::kFailed,
                       "cannot use the TLS files (--publish-ca, --publish-cert, --publish-key): " +
                           std::string(mosquitto_strerror(rc))};
  }
  mosquitto_tls_opts_set(handle, 1 /* verify the peer */, nullptr, nullptr);
  return std::nullopt;
}

}  // namespace velmora::cli::mqtt
