/*
 * Moves records from waiting to out and then off the queue. TakeToSend marks them, Acknowledged or
 * Refused removes them, and ConnectionLost unmarks them; out_ must equal the number of marked
 * entries throughout.
 */
#include "production/publish_outbox.h"

#include <algorithm>

namespace velmora::production {

void Outbox::Add(OutboxRecord record) { queue_.push_back({std::move(record), false}); }

std::vector<OutboxRecord> Outbox::TakeToSend(std::size_t window) {
  std::vector<OutboxRecord> send;
  for (Entry& entry : queue_) {
    if (out_ >= window) break;
    if (entry.out) continue;
    entry.out = true;
    ++out_;
    send.push_back(entry.record);
  }
  return send;
}

void Outbox::Acknowledged(const std::string& id) {
  const auto found = std::find_if(queue_.begin(), queue_.end(), [&id](const Entry& e) { return e.record.id == id; });
  // An entry not marked out, such as after ConnectionLost, is left queued, so out_ cannot drop
  // below zero.
  if (found == queue_.end() || !found->out) return;
  --out_;
  queue_.erase(found);
  if (remember_) remember_(id);
}

void Outbox::Refused(const std::string& id) {
  const auto found = std::find_if(queue_.begin(), queue_.end(), [&id](const Entry& e) { return e.record.id == id; });
  if (found == queue_.end() || !found->out) return;
  --out_;
  queue_.erase(found);
  ++refused_;
}

void Outbox::ConnectionLost() {
  for (Entry& entry : queue_) entry.out = false;
  out_ = 0;
}

}  // namespace velmora::production
