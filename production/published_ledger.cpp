#include "production/published_ledger.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "download/json_text.h"
#include "platform/platform.h"
#include "production/record_limits.h"

namespace velmora::production {

namespace {

constexpr char kHeader[] = "velmora-published 2";
// Larger than any ledger this program writes: a bigger file is not one.
constexpr std::size_t kMaxLedgerBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxLedgerLine = 8 * 1024;
// Acknowledgements that matched no record when the ledger was rewritten
// (another run's, for records past the end looked at) are kept up to this.
constexpr std::size_t kKeepUnmatched = 256;
// How many names beside the log are looked at for a rotated one.
constexpr std::size_t kMaxSiblings = 10000;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The id of a log line, or empty when it is not a record with one.
std::string IdOf(const std::string& line) {
  if (line.find("\"id\"") == std::string::npos) return {};  // most lines of a foreign file: no parse
  const Json record = Json::parse(line, nullptr, false);
  if (!record.is_object()) return {};
  const auto id = record.find("id");
  return id != record.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// A log's lines from an offset, each with where it ends; a line longer
// than maxLine is skipped whole, so a torn or foreign file costs bounded
// memory.
class LineStream {
 public:
  LineStream(std::FILE* file, std::uint64_t at, std::size_t maxLine) : file_(file), at_(at), maxLine_(maxLine) {}
  // The next line (without its break, a trailing CR dropped) and the offset
  // after it; false at the file's end. A last line without a break counts.
  bool Next(std::string& line, std::uint64_t& end) {
    while (true) {
      line.clear();
      bool tooLong = false, any = false;
      int c;
      while ((c = std::fgetc(file_)) != EOF) {
        any = true;
        ++at_;
        if (c == '\n') break;
        if (line.size() < maxLine_) line += static_cast<char>(c); else tooLong = true;
      }
      if (!any) return false;
      end = at_;
      if (tooLong) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }

 private:
  std::FILE* file_;
  std::uint64_t at_;
  const std::size_t maxLine_;
};

// The file opened at offset, or null (missing, not a regular file, shorter).
File OpenAt(const std::string& path, std::uint64_t offset) {
  std::string why;
  File file(OpenRegularFileToRead(path, why));
  if (!file) return nullptr;
  if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return nullptr;
  return file;
}

std::uint64_t SizeOf(const std::string& path) {
  std::error_code code;
  const auto size = std::filesystem::file_size(std::filesystem::u8path(path), code);
  return code ? 0 : static_cast<std::uint64_t>(size);
}

// The id of the record whose line ends at offset ("-" at 0), or empty.
std::string IdEndingAt(const std::string& path, std::uint64_t offset) {
  if (offset == 0) return "-";
  const std::uint64_t from = offset > kMaxRecordLine + 1 ? offset - kMaxRecordLine - 1 : 0;
  File file = OpenAt(path, from);
  if (!file) return {};
  std::string bytes(static_cast<std::size_t>(offset - from), '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || bytes.back() != '\n') return {};
  bytes.pop_back();
  const auto start = bytes.rfind('\n');
  std::string line = bytes.substr(start == std::string::npos ? 0 : start + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return IdOf(line);
}

// The record at offset in path when it is still id's, else empty.
std::string LineAt(const std::string& path, std::uint64_t offset, const std::string& id) {
  File file = OpenAt(path, offset);
  if (!file) return {};
  LineStream lines(file.get(), offset, kMaxRecordLine);
  std::string line;
  std::uint64_t end = 0;
  return lines.Next(line, end) && IdOf(line) == id ? line : std::string();
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

}  // namespace

bool PublishedLedger::Read(bool& missing, bool& oldForm, std::string& error) {
  const std::string what = " (where the records the broker accepted are kept)";
  std::error_code code;
  missing = !std::filesystem::exists(std::filesystem::u8path(path_), code) &&
            !std::filesystem::is_symlink(std::filesystem::u8path(path_), code);
  if (missing) return true;
  std::string why;
  File file(OpenRegularFileToRead(path_, why));
  if (!file) {
    error = path_ + what + " " + (StartsWith(why, "is ") ? why : "cannot be read: " + why) +
            "; move it away (an empty file there sends the whole log again, the line dropping repeats by id)";
    return false;
  }
  std::string text;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, got);
    if (text.size() > kMaxLedgerBytes) {
      error = path_ + what + " is larger than this program ever writes it; move it away";
      return false;
    }
  }
  Parse(text, oldForm);
  return true;
}

void PublishedLedger::Parse(const std::string& text, bool& oldForm) {
  std::istringstream in(text);
  std::string line;
  oldForm = true;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.size() > kMaxLedgerLine) continue;
    if (first && line == kHeader) oldForm = false;
    first = false;
    if (line == kHeader) continue;
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (oldForm || line.find(' ') == std::string::npos) {
      acknowledged_.insert(line);
    } else if (kind == "log") {
      words >> identity_ >> upto_ >> uptoId_;
      if (identity_ == "-") identity_.clear();
    } else if (kind == "owed") {
      Owed owed;
      if (!(words >> owed.offset >> owed.id)) continue;
      std::getline(words >> std::ws, owed.path);
      owed_.push_back(std::move(owed));
    } else if (kind == "lost") {
      Lost lost;
      if (words >> lost.identity >> lost.offset >> lost.id) lost_.push_back(std::move(lost));
    }
  }
}

bool PublishedLedger::Open(const std::string& logPath, std::vector<std::string>& notes, std::string& error) {
  logPath_ = logPath;
  path_ = AcknowledgedFileOf(logPath);
  bool missing = false, oldForm = false;
  if (!Read(missing, oldForm, error)) return false;
  if (missing) {
    StartAtEnd(notes);
  } else if (oldForm) {
    // As the older form meant it: everything up to its last id is accepted.
    identity_ = FileIdentity(logPath_);
    upto_ = 0;
    uptoId_ = "-";
    MoveToLastAcknowledged();
    owed_.clear();
  } else {
    FollowRotation(notes);
    if (identity_.empty()) identity_ = FileIdentity(logPath_);  // the log was made after the ledger
  }
  if (!Rewrite()) {
    error = "cannot write " + path_ + " (where the records the broker accepted are kept)";
    return false;
  }
  for (const Owed& owed : owed_) {
    if (acknowledged_.count(owed.id) == 0) startOwed_.push_back(owed);
  }
  scanAt_ = upto_;
  scanEnd_ = SizeOf(logPath_);
  owedAtStart_ = startOwed_.size();
  if (File log = OpenAt(logPath_, scanAt_)) {
    LineStream lines(log.get(), scanAt_, kMaxRecordLine);
    std::string line;
    std::uint64_t end = 0;
    while (lines.Next(line, end) && end <= scanEnd_) {
      const std::string id = IdOf(line);
      if (!id.empty() && acknowledged_.count(id) == 0) ++owedAtStart_;
    }
  }
  return true;
}

// No ledger: the log's records so far are taken as sent, and a person is
// told, since a deleted ledger cannot be told from a first run.
void PublishedLedger::StartAtEnd(std::vector<std::string>& notes) {
  identity_ = FileIdentity(logPath_);
  upto_ = SizeOf(logPath_);
  uptoId_ = IdEndingAt(logPath_, upto_);
  if (uptoId_.empty()) uptoId_ = "-";
  if (upto_ > 0) {
    notes.push_back(path_ + " was missing (the first run with --publish, or it was deleted): the records already in " +
                    logPath_ + " are taken as sent and are not published; if some never reached the broker, put "
                    "an empty file at " + path_ + " and the next run sends all of " + logPath_ +
                    " again (the line drops repeats by id)");
  }
}

// The log under the name is not the one the ledger was written for when
// its identity changed, it is shorter than the point, or the record there
// is another: the old one was rotated (renamed, or copied and truncated).
void PublishedLedger::FollowRotation(std::vector<std::string>& notes) {
  const std::string now = FileIdentity(logPath_);
  const bool replaced = !identity_.empty() && (upto_ > 0 || !owed_.empty()) &&
                        (now != identity_ || SizeOf(logPath_) < upto_ ||
                         (uptoId_ != "-" && IdEndingAt(logPath_, upto_) != uptoId_));
  if (replaced) lost_.push_back({identity_, upto_, uptoId_});
  std::vector<Lost> stillLost;
  for (const Lost& old : lost_) {
    std::string found;
    if (!FindRotated(old, found)) {
      stillLost.push_back(old);
      notes.push_back(logPath_ + " is not the log published before (it was rotated, truncated or replaced) and no "
                      "file beside it whose name starts with its own holds the old one: the records after " +
                      (old.id == "-" ? std::string("its start") : "id " + old.id) +
                      " in the old log that the broker had not accepted are not sent; put the old log back beside " +
                      logPath_ + " (as " + logPath_ + ".1, say) and the next run with --publish sends them");
      continue;
    }
    std::size_t before = owed_.size();
    for (Owed& owed : owed_) {
      if (owed.path.empty() && old.identity == identity_) owed.path = found;
    }
    TakeOwedFrom(found, old.offset, owed_);
    notes.push_back(logPath_ + " was rotated to " + found + ": its records that the broker had not accepted (" +
                    std::to_string(owed_.size() - before) + " after the last accepted) are sent first");
  }
  lost_ = stillLost;
  if (replaced) {
    // Owed lines of the old log that were not found with it cannot be read any more.
    owed_.erase(std::remove_if(owed_.begin(), owed_.end(), [](const Owed& o) { return o.path.empty(); }), owed_.end());
    identity_ = now;
    upto_ = 0;
    uptoId_ = "-";
  }
}

// A file beside the log, named as a rotation names it (the log's name and
// more), that is the old log: the same file renamed, or a copy holding the
// same record at the point.
bool PublishedLedger::FindRotated(const Lost& old, std::string& found) const {
  const std::filesystem::path log = std::filesystem::u8path(logPath_);
  const std::string name = log.filename().u8string();
  std::filesystem::path folder = log.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code code;
  std::vector<std::string> copies;
  std::size_t looked = 0;
  for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end && looked < kMaxSiblings;
       it.increment(code), ++looked) {
    const std::string sibling = it->path().filename().u8string();
    if (sibling == name || !StartsWith(sibling, name) || StartsWith(sibling, name + ".published")) continue;
    const std::string path = (log.parent_path() / it->path().filename()).u8string();
    if (FileIdentity(path) == old.identity) {
      found = path;
      return true;
    }
    copies.push_back(path);
  }
  for (const std::string& path : copies) {
    if (old.id != "-" && SizeOf(path) >= old.offset && IdEndingAt(path, old.offset) == old.id) {
      found = path;
      return true;
    }
  }
  return false;
}

void PublishedLedger::TakeOwedFrom(const std::string& path, std::uint64_t offset, std::vector<Owed>& into) const {
  File file = OpenAt(path, offset);
  if (!file) return;
  LineStream lines(file.get(), offset, kMaxRecordLine);
  std::string line;
  std::uint64_t start = offset, end = 0;
  while (lines.Next(line, end)) {
    const std::string id = IdOf(line);
    if (!id.empty() && acknowledged_.count(id) == 0) into.push_back({start, id, path});
    start = end;
  }
}

// Moves the point to the end of the last accepted record of the log; the
// records it passes that were not accepted are owed lines from then on.
void PublishedLedger::MoveToLastAcknowledged() {
  std::uint64_t last = upto_;
  std::string lastId = uptoId_;
  if (File log = OpenAt(logPath_, upto_)) {
    LineStream lines(log.get(), upto_, kMaxRecordLine);
    std::string line;
    std::uint64_t end = 0;
    while (lines.Next(line, end)) {
      const std::string id = IdOf(line);
      if (!id.empty() && acknowledged_.count(id) > 0) {
        last = end;
        lastId = id;
      }
    }
  }
  if (last == upto_) return;
  if (File log = OpenAt(logPath_, upto_)) {
    LineStream lines(log.get(), upto_, kMaxRecordLine);
    std::string line;
    std::uint64_t start = upto_, end = 0;
    while (start < last && lines.Next(line, end)) {
      const std::string id = IdOf(line);
      if (!id.empty() && acknowledged_.erase(id) == 0) owed_.push_back({start, id, ""});
      start = end;
    }
  }
  upto_ = last;
  uptoId_ = lastId;
}

std::string PublishedLedger::Text() const {
  std::string text = std::string(kHeader) + "\nlog " + (identity_.empty() ? "-" : identity_) + " " +
                     std::to_string(upto_) + " " + uptoId_ + "\n";
  for (const Owed& owed : owed_) {
    text += "owed " + std::to_string(owed.offset) + " " + owed.id + (owed.path.empty() ? "" : " " + owed.path) + "\n";
  }
  for (const Lost& lost : lost_) text += "lost " + lost.identity + " " + std::to_string(lost.offset) + " " + lost.id + "\n";
  for (const std::string& id : acknowledged_) text += id + "\n";
  return text;
}

bool PublishedLedger::Rewrite() {
  // What another run appended meanwhile is kept.
  if (appended_ > 0) {
    PublishedLedger disk;
    disk.path_ = path_;
    bool missing = false, oldForm = false;
    std::string ignored;
    if (disk.Read(missing, oldForm, ignored) && !missing && !oldForm && disk.identity_ == identity_) {
      acknowledged_.insert(disk.acknowledged_.begin(), disk.acknowledged_.end());
      for (Owed& owed : disk.owed_) {
        const bool known = std::any_of(owed_.begin(), owed_.end(), [&](const Owed& o) { return o.id == owed.id; });
        if (!known && owed.offset < upto_) owed_.push_back(std::move(owed));
      }
    }
  }
  owed_.erase(std::remove_if(owed_.begin(), owed_.end(),
                             [this](const Owed& o) { return acknowledged_.erase(o.id) > 0; }),
              owed_.end());
  MoveToLastAcknowledged();
  if (acknowledged_.size() > kKeepUnmatched) acknowledged_.clear();  // only repeats follow
  const std::string text = Text();
  std::string error;
  if (!ReplaceFileContents(path_, std::vector<std::uint8_t>(text.begin(), text.end()), error)) return false;
  appended_ = 0;
  return true;
}

bool PublishedLedger::Add(const std::string& id) {
  acknowledged_.insert(id);
  if (++appended_ >= kCompactAfter) return Rewrite();
  File out(OpenStdioFile(path_, "ab"));
  if (!out) return false;
  const std::string line = id + "\n";
  return std::fwrite(line.data(), 1, line.size(), out.get()) == line.size() && std::fflush(out.get()) == 0;
}

std::vector<OutboxRecord> PublishedLedger::NextOwed(std::size_t max, std::vector<std::string>& notes) {
  std::vector<OutboxRecord> records;
  for (; nextOwed_ < startOwed_.size() && records.size() < max; ++nextOwed_) {
    const Owed& owed = startOwed_[nextOwed_];
    const std::string& path = owed.path.empty() ? logPath_ : owed.path;
    std::string line = LineAt(path, owed.offset, owed.id);
    if (line.empty()) {
      notes.push_back("the record " + owed.id + " that the broker had not accepted is no longer at its place in " +
                      path + ": it is not sent");
      continue;
    }
    records.push_back({owed.id, std::move(line)});
  }
  if (records.size() >= max || scanAt_ >= scanEnd_) return records;
  File log = OpenAt(logPath_, scanAt_);
  if (!log) {
    scanAt_ = scanEnd_;
    return records;
  }
  LineStream lines(log.get(), scanAt_, kMaxRecordLine);
  std::string line;
  std::uint64_t end = 0;
  while (records.size() < max && lines.Next(line, end) && end <= scanEnd_) {
    scanAt_ = end;
    std::string id = IdOf(line);
    if (!id.empty() && acknowledged_.count(id) == 0) records.push_back({std::move(id), std::move(line)});
  }
  if (records.size() < max) scanAt_ = scanEnd_;
  return records;
}

}  // namespace velmora::production
