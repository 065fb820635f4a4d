// velmora-cli line's side of the broker: subscribes and hands each message
// on, on the caller's thread, trying again after a lost connection.

#include <cerrno>
#include <optional>
#include <thread>

#include "tools/cli/mqtt_client.h"
#include "tools/cli/mqtt_connection.h"

namespace velmora::cli {

using mqtt::ClientId;
using mqtt::Configure;
using mqtt::ConnectFailure;
using mqtt::Mosquitto;
using mqtt::Refusal;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

BrokerCheck Subscribe(const BrokerAccess& access, const std::vector<std::string>& topics,
                      const std::function<void(const MqttMessage&)>& onMessage, const std::function<bool()>& stopped) {
  mqtt::InitLibrary();
  struct Context {
    const BrokerAccess& access;
    const std::vector<std::string>& topics;
    const std::function<void(const MqttMessage&)>& onMessage;
    std::optional<BrokerCheck> first;
  } context{access, topics, onMessage, std::nullopt};
  Mosquitto handle(mosquitto_new(ClientId("line").c_str(), true, &context));
  if (!handle) return {BrokerCheck::Kind::kFailed, "cannot make an MQTT client (out of memory?)"};
  if (auto failed = Configure(handle.get(), access)) return *failed;
  mosquitto_connect_callback_set(handle.get(), [](mosquitto* client, void* data, int rc) {
    auto& context = *static_cast<Context*>(data);
    if (rc != 0) {
      if (!context.first) context.first = Refusal(rc, context.access);
      return;
    }
    if (!context.first) context.first = BrokerCheck{};
    for (const std::string& topic : context.topics) mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
  });
  mosquitto_message_callback_set(handle.get(), [](mosquitto*, void* data, const mosquitto_message* message) {
    auto& context = *static_cast<Context*>(data);
    context.onMessage({message->topic,
                       std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
                       message->retain});
  });
  errno = 0;
  int rc = mosquitto_connect(handle.get(), access.url.host.c_str(), access.url.port, mqtt::kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) return ConnectFailure(rc, errno, access);
  auto retryIn = Clock::duration(mqtt::kFirstRetry);
  while (!stopped()) {
    errno = 0;
    rc = mosquitto_loop(handle.get(), 200, 1);
    if (context.first && context.first->kind != BrokerCheck::Kind::kOk) return *context.first;
    if (rc == MOSQ_ERR_SUCCESS) continue;
    if (!context.first) return ConnectFailure(rc, errno, access);
    // Lost after it worked: try again, backing off, still answering a stop.
    for (auto until = Clock::now() + retryIn; Clock::now() < until && !stopped();) {
      std::this_thread::sleep_for(milliseconds(100));
    }
    retryIn = std::min<Clock::duration>(retryIn * 2, mqtt::kLongestRetry);
    mosquitto_reconnect(handle.get());
  }
  mosquitto_disconnect(handle.get());
  return context.first.value_or(BrokerCheck{});
}

}  // namespace velmora::cli
