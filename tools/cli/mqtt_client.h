#pragma once
// The station's link to the factory's MQTT broker (libmosquitto): records
// published with QoS 1 in the log's order, the station's retained status
// and its last will. Everything MQTT happens on the publisher's own thread;
// the run's thread only hands records and statuses over and never waits for
// the broker. A build without an MQTT client (Windows, for now) says so.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "production/publish_outbox.h"
#include "production/publish_url.h"

namespace velmora::cli {

// Whether this build can publish at all.
bool MqttAvailable();

// How to reach the broker and prove who the station is.
struct BrokerAccess {
  production::PublishUrl url;
  std::string password;  // empty: none (a user without one)
  std::string caFile;    // mqtts: the CA that signed the broker's certificate; empty: the system's
  std::string certFile, keyFile;  // a client certificate, where the broker asks for one
};

// How a connection attempt went, by kind: what the caller does depends on it.
struct BrokerCheck {
  enum class Kind {
    kOk,
    kNoClient,     // this build has no MQTT client
    kUnresolved,   // the host name does not resolve
    kUnreachable,  // nothing answers (refused, timed out, network down)
    kRefused,      // the broker refused the user, the password or the client certificate
    kNotAllowed,   // the broker took the station but refused its publish (its ACL, its size limit)
    kCertificate,  // TLS failed: the broker's certificate does not verify, or the handshake broke
    kFailed,       // anything else (bad files, out of memory)
  };
  Kind kind = Kind::kOk;
  std::string text;  // for a person: what happened and what to do
};

// Connects once without a will, waits for the broker's answer and leaves:
// resolves, connects, authenticates; with probeTopic, it also publishes an
// empty message there (QoS 1, not retained) and reads the broker's
// acknowledgement, so a user the ACL keeps from writing there is found.
// At most bound; stopped() is polled.
BrokerCheck CheckBroker(const BrokerAccess& access, std::chrono::milliseconds bound,
                        const std::function<bool()>& stopped, const std::string& probeTopic = {});

class Publisher {
 public:
  struct Setup {
    BrokerAccess access;
    std::string station;  // a topic level
    std::string will;     // the status the broker publishes when the station vanishes
    std::string instance;  // this run's, in its statuses: another's under the same name is another station
    // What earlier runs left owed, at most n at a time (empty: no more); sent
    // first. Called on the publisher's thread.
    std::function<std::vector<production::OutboxRecord>(std::size_t n)> owed;
    std::size_t owedCount = 0;  // how many owed gives in all, at most
    production::Outbox::Remember remember;         // called on the publisher's thread
    // When set, the first outcome waits for the broker's answer to an empty
    // message published there: whether this user may publish at all.
    std::string probeTopic;
    std::function<void(const std::string&)> note;  // a remark for a person, on the publisher's thread
  };

  // Starts the publisher's thread and waits, up to bound, for the first
  // connection's outcome: kOk, or why it failed (the thread then goes on
  // trying unless the caller drops the publisher).
  static std::unique_ptr<Publisher> Start(Setup setup, std::chrono::milliseconds bound,
                                          const std::function<bool()>& stopped, BrokerCheck& first);
  virtual ~Publisher() = default;

  // From the run's thread; neither waits for the broker.
  virtual void Record(production::OutboxRecord record) = 0;
  virtual void Status(const std::string& status) = 0;
  // What a run leaves to the next: records the broker has not accepted.
  struct Left {
    std::size_t waiting = 0;  // owed, the refused ones included
    std::size_t refused = 0;  // of them, refused by the broker
    bool reached = false;     // whether the broker ever accepted the station
  };
  // The clean end: sends what it can within bound, publishes offline
  // (unless another station under the same name is online now), and
  // disconnects.
  virtual Left Finish(const std::string& offline, std::chrono::milliseconds bound) = 0;
};

// One message seen by a subscriber.
struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// Subscribes to topics and hands each message to onMessage until stopped()
// (polled a few times a second, also while the broker is being reached:
// a connection that hangs never holds a stop). The broker is told not to
// send a message larger than maxMessage. The first connection's outcome,
// or a later failure, is returned; a lost connection is tried again.
BrokerCheck Subscribe(const BrokerAccess& access, const std::vector<std::string>& topics,
                      const std::function<void(const MqttMessage&)>& onMessage, const std::function<bool()>& stopped,
                      std::size_t maxMessage);

}  // namespace velmora::cli
