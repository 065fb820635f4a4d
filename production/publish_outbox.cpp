#include "production/publish_outbox.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "download/json_text.h"
#include "production/record_limits.h"

namespace velmora::production {

namespace {

// The id of a log line, or empty when it is not a record with one.
std::string IdOf(const std::string& line) {
  const Json record = Json::parse(line, nullptr, false);
  if (!record.is_object()) return {};
  const auto id = record.find("id");
  return id != record.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// Reads lines of at most maxLine bytes; a longer one is skipped whole, so
// that a torn or foreign file costs bounded memory.
bool NextLine(std::istream& in, std::string& line, std::size_t maxLine) {
  while (true) {
    line.clear();
    bool tooLong = false;
    char c;
    bool any = false;
    while (in.get(c)) {
      any = true;
      if (c == '\n') break;
      if (line.size() < maxLine) line += c; else tooLong = true;
    }
    if (!any) return false;
    if (!tooLong) return true;
  }
}

}  // namespace

std::vector<OutboxRecord> UnsentRecords(std::istream& log, const std::unordered_set<std::string>& acknowledged,
                                        std::size_t maxLine) {
  std::vector<OutboxRecord> unsent;
  std::string line;
  while (NextLine(log, line, maxLine)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string id = IdOf(line);
    if (id.empty()) continue;
    if (acknowledged.count(id) > 0) {
      unsent.clear();  // everything before the broker's last acknowledgement reached it
      continue;
    }
    unsent.push_back({std::move(id), line});
  }
  return unsent;
}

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
  if (found == queue_.end() || !found->out) return;
  --out_;
  queue_.erase(found);
  if (remember_) remember_(id);
}

void Outbox::ConnectionLost() {
  for (Entry& entry : queue_) entry.out = false;
  out_ = 0;
}

bool AcknowledgedFile::Open(const std::string& path, const std::string& logPath, std::string& error) {
  path_ = path;
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::error_code code;
  if (!std::filesystem::exists(file, code)) {
    // The first publishing run: the log's records so far are not this outbox's.
    std::ifstream log(std::filesystem::u8path(logPath), std::ios::binary);
    std::string line, last;
    while (NextLine(log, line, kMaxRecordLine)) {
      if (std::string id = IdOf(line); !id.empty()) last = std::move(id);
    }
    if (!last.empty()) order_.push_back(last);
    if (!Rewrite()) {
      error = "cannot write " + path + " (where the ids the broker acknowledged are kept)";
      return false;
    }
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      error = "cannot read " + path + " (where the ids the broker acknowledged are kept)";
      return false;
    }
    std::string line;
    constexpr std::size_t kMaxIdLine = 128;
    while (NextLine(in, line, kMaxIdLine)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      order_.push_back(line);
      if (order_.size() > kCompactAfter) order_.erase(order_.begin(), order_.end() - kKeep);
    }
  }
  ids_.insert(order_.begin(), order_.end());
  return true;
}

bool AcknowledgedFile::Add(const std::string& id) {
  ids_.insert(id);
  order_.push_back(id);
  if (order_.size() >= kCompactAfter) return Rewrite();
  std::ofstream out(std::filesystem::u8path(path_), std::ios::binary | std::ios::app);
  out << id << '\n';
  out.flush();
  return static_cast<bool>(out);
}

// Writes the last kKeep ids to a new file and puts it in place of the old.
bool AcknowledgedFile::Rewrite() {
  if (order_.size() > kKeep) order_.erase(order_.begin(), order_.end() - kKeep);
  ids_ = {order_.begin(), order_.end()};
  const std::filesystem::path file = std::filesystem::u8path(path_);
  std::filesystem::path next = file;
  next += ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    for (const std::string& id : order_) out << id << '\n';
    out.flush();
    if (!out) return false;
  }
  std::error_code code;
  std::filesystem::rename(next, file, code);
  return !code;
}

}  // namespace velmora::production
