// velmora-cli line's side of the broker: subscribes and hands each message
// on, on the caller's thread, trying again after a lost connection.
//
// The connection lives on a thread of its own: resolving a name and
// connecting block for as long as the system likes (minutes, against an
// address that never answers), and a stop must not wait for them. The
// caller's thread takes the messages from a short queue and looks at
// stopped() several times a second; once stopped it leaves at once, and a
// thread still blocked in a connect is left to end on its own, holding only
// its own share of the state.

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/cli/mqtt_client.h"
#include "tools/cli/mqtt_connection.h"

namespace velmora::cli {

namespace {

using mqtt::ClientId;
using mqtt::Configure;
using mqtt::ConnectFailure;
using mqtt::Mosquitto;
using mqtt::Refusal;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Messages read but not yet handed on: the connection waits beyond this.
constexpr std::size_t kMaxQueued = 256;
// Room in a packet beyond the message: its topic and properties.
constexpr std::size_t kPacketOverhead = 4096;

// Between the connection's thread and the caller's.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<MqttMessage> messages;
  std::optional<BrokerCheck> first;  // the first connection's outcome
  std::optional<BrokerCheck> ended;  // the thread ended, with this
  bool stop = false;
};

struct Context {
  BrokerAccess access;
  std::vector<std::string> topics;
  std::shared_ptr<Shared> shared;
};

void Report(Shared& shared, std::optional<BrokerCheck>& slot, const BrokerCheck& check) {
  const std::lock_guard<std::mutex> lock(shared.mutex);
  if (!slot) slot = check;
  shared.changed.notify_all();
}

bool Stopping(Shared& shared) {
  const std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.stop;
}

void OnConnect(mosquitto* client, void* data, int rc, int, const mosquitto_property*) {
  auto& context = *static_cast<Context*>(data);
  if (rc != 0) {
    Report(*context.shared, context.shared->first, Refusal(rc, context.access));
    return;
  }
  Report(*context.shared, context.shared->first, BrokerCheck{});
  for (const std::string& topic : context.topics) mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
}

void OnMessage(mosquitto*, void* data, const mosquitto_message* message) {
  Shared& shared = *static_cast<Context*>(data)->shared;
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.changed.wait(lock, [&shared] { return shared.stop || shared.messages.size() < kMaxQueued; });
  if (shared.stop) return;
  shared.messages.push_back(
      {message->topic,
       std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
       message->retain});
  shared.changed.notify_all();
}

// The connection's thread: connects, reads, and connects again after a
// loss, backing off, until told to stop.
BrokerCheck Run(Context& context, std::size_t maxMessage) {
  Shared& shared = *context.shared;
  const BrokerAccess& access = context.access;
  Mosquitto handle(mosquitto_new(ClientId("line").c_str(), true, &context));
  if (!handle) return {BrokerCheck::Kind::kFailed, "cannot make an MQTT client (out of memory?)"};
  if (auto failed = Configure(handle.get(), access)) return *failed;
  mosquitto_connect_v5_callback_set(handle.get(), OnConnect);
  mosquitto_message_callback_set(handle.get(), OnMessage);
  // The broker never sends a larger message: it is not read only to be refused.
  const mqtt::ConnectProperties properties(static_cast<std::uint32_t>(maxMessage + kPacketOverhead));
  errno = 0;
  int rc = mosquitto_connect_bind_v5(handle.get(), access.url.host.c_str(), access.url.port, mqtt::kKeepAliveSeconds,
                                     nullptr, properties.Get());
  if (rc != MOSQ_ERR_SUCCESS) return ConnectFailure(rc, errno, access);
  auto retryIn = Clock::duration(mqtt::kFirstRetry);
  while (!Stopping(shared)) {
    errno = 0;
    rc = mosquitto_loop(handle.get(), 200, 1);
    {
      const std::lock_guard<std::mutex> lock(shared.mutex);
      if (shared.first && shared.first->kind != BrokerCheck::Kind::kOk) return *shared.first;
      if (rc != MOSQ_ERR_SUCCESS && !shared.first) return ConnectFailure(rc, errno, access);
    }
    if (rc == MOSQ_ERR_SUCCESS) continue;
    // Lost after it worked: try again, backing off, still answering a stop.
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.changed.wait_for(lock, retryIn, [&shared] { return shared.stop; });
    }
    retryIn = std::min<Clock::duration>(retryIn * 2, mqtt::kLongestRetry);
    mosquitto_reconnect(handle.get());
  }
  mosquitto_disconnect(handle.get());
  return {};
}

}  // namespace

BrokerCheck Subscribe(const BrokerAccess& access, const std::vector<std::string>& topics,
                      const std::function<void(const MqttMessage&)>& onMessage, const std::function<bool()>& stopped,
                      std::size_t maxMessage) {
  mqtt::InitLibrary();
  auto shared = std::make_shared<Shared>();
  std::thread([context = std::make_shared<Context>(Context{access, topics, shared}), maxMessage] {
    const BrokerCheck outcome = Run(*context, maxMessage);
    Report(*context->shared, context->shared->ended, outcome);
  }).detach();

  std::unique_lock<std::mutex> lock(shared->mutex);
  while (true) {
    while (!shared->messages.empty()) {
      const MqttMessage message = std::move(shared->messages.front());
      shared->messages.pop_front();
      shared->changed.notify_all();
      lock.unlock();
      onMessage(message);
      const bool stop = stopped();
      lock.lock();
      if (stop) break;
    }
    if (shared->ended) break;
    lock.unlock();
    const bool stop = stopped();
    lock.lock();
    if (stop) break;
    shared->changed.wait_for(lock, milliseconds(100));
  }
  shared->stop = true;
  shared->changed.notify_all();
  // A thread in its read loop ends within one turn of it; one blocked in a
  // connect is not waited for.
  shared->changed.wait_for(lock, milliseconds(300), [&shared] { return shared->ended.has_value(); });
  if (shared->ended && shared->ended->kind != BrokerCheck::Kind::kOk) return *shared->ended;
  return shared->first.value_or(BrokerCheck{});
}

}  // namespace velmora::cli
