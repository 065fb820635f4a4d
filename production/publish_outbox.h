#pragma once
// The records on their way to a broker. The log is the durable store: a
// record is in it, flushed, before it enters the outbox, and a small file
// beside it (LOG.published) remembers the ids the broker acknowledged. So a
// run that ends, is killed or loses its broker leaves nothing unsent that
// the next run does not find: it reads the log's records after the last
// acknowledged one and sends them first, in the log's order.
//
// Delivery is at least once: a record handed to the connection and not yet
// acknowledged when the connection drops is handed again after it is back,
// under the same id, so a subscriber drops repeats by id. Not thread-safe:
// its owner keeps it behind a lock.

#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmora::production {

struct OutboxRecord {
  std::string id;
  std::string payload;  // the log's line, without its line break
};

// The records of a log that the broker has not acknowledged: those after
// the last line whose id is in acknowledged, in order (lines without an id,
// written before records had one, and lines that are not records are
// skipped). Lines longer than maxLine are skipped as log summary does.
std::vector<OutboxRecord> UnsentRecords(std::istream& log, const std::unordered_set<std::string>& acknowledged,
                                        std::size_t maxLine);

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
  // The connection dropped: what was out is handed again, first, once it is back.
  void ConnectionLost();

  std::size_t Waiting() const { return queue_.size(); }  // not yet acknowledged
  std::size_t Out() const { return out_; }

 private:
  struct Entry {
    OutboxRecord record;
    bool out = false;
  };
  Remember remember_;
  std::deque<Entry> queue_;  // in order; those out are at its front
  std::size_t out_ = 0;
};

// LOG.published: the acknowledged ids, one a line, appended as they come.
// It stays small: once it holds kCompactAfter ids it is rewritten with the
// last kKeep (only the last one acknowledged matters to the next start).
class AcknowledgedFile {
 public:
  static constexpr std::size_t kCompactAfter = 4096;
  static constexpr std::size_t kKeep = 64;

  // Opens path, creating it when missing with the log's last id, so that a
  // log's records from before it was first published are not sent now.
  // False with the reason when it cannot be read or made.
  bool Open(const std::string& path, const std::string& logPath, std::string& error);
  const std::unordered_set<std::string>& Ids() const { return ids_; }
  // Appends id and flushes it; false when the file could not be written.
  bool Add(const std::string& id);

 private:
  bool Rewrite();
  std::string path_;
  std::unordered_set<std::string> ids_;
  std::vector<std::string> order_;  // ids_ in the file's order
};

// The file beside a log where its acknowledged ids are kept.
inline std::string AcknowledgedFileOf(const std::string& logPath) { return logPath + ".published"; }

}  // namespace velmora::production
