#pragma once
// The records on their way to a broker. The log is the durable store: a
// record is in it, flushed, before it enters the outbox, and a small file
// beside it (LOG.published, see published_ledger.h) remembers which records
// the broker accepted. So a run that ends, is killed or loses its broker
// leaves nothing unsent that the next run does not find.
//
// Delivery is at least once: a record handed to the connection and not yet
// acknowledged when the connection drops is handed again after it is back,
// under the same id, so a subscriber drops repeats by id. Not thread-safe:
// its owner keeps it behind a lock.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::production {

struct OutboxRecord {
  std::string id;
  std::string payload;  // the log's line, without its line break
};

class Outbox {
 public:
  // Where acknowledged ids are remembered; a failure is only a repeat later.
  using Remember = std::function<void(const std::string& id)>;

  explicit Outbox(Remember remember) : remember_(std::move(remember)) {}

  // A record after every one already waiting.
  void Add(OutboxRecord record);
  // The oldest records not yet handed to the connection, so that at most
  // window are out unacknowledged; they count as out from now.
  std::vector<OutboxRecord> TakeToSend(std::size_t window);
  // The broker acknowledged id: it is done and remembered. A repeat's
  // acknowledgement, or an unknown id, changes nothing.
  void Acknowledged(const std::string& id);
  // The broker refused id (not authorised, too large...): it is set aside
  // for this run, never remembered, so it stays owed in the log and the
  // next run sends it again.
  void Refused(const std::string& id);
  // The connection dropped: what was out is handed again, first, once it is back.
  void ConnectionLost();

  std::size_t Waiting() const { return queue_.size() + refused_; }  // not yet accepted
  std::size_t Queued() const { return queue_.size(); }  // still to be sent in this run
  std::size_t RefusedCount() const { return refused_; }
  std::size_t Out() const { return out_; }

 private:
  struct Entry {
    OutboxRecord record;
    bool out = false;
  };
  Remember remember_;
  std::deque<Entry> queue_;  // in order; those out are at its front
  std::size_t out_ = 0;
  std::size_t refused_ = 0;
};

// The file beside a log where its acknowledged ids are kept.
inline std::string AcknowledgedFileOf(const std::string& logPath) { return logPath + ".published"; }

}  // namespace velmora::production
