#pragma once
// LOG.published: what of a log the broker has accepted, record by record,
// so that a start knows exactly which records are still owed, whoever
// wrote them. Two runs may append to one log and take turns acknowledging;
// a record one of them left unacknowledged stays owed whatever the other
// acknowledged after it.
//
// The file, one entry a line:
//   velmora-published 2
//   log IDENTITY OFFSET ID     every record of the log before byte OFFSET is
//                              accepted, but for the "owed" lines; ID is the
//                              record that ends there ("-": none), so that a
//                              log replaced under the same name is noticed
//   owed OFFSET ID [PATH]      a record before that point, or in an older
//                              (rotated) file at PATH, still owed
//   lost IDENTITY OFFSET ID    a rotated log not found yet beside this one
//   ID                         a record accepted since, appended as it comes
// Acknowledgements are appended; every kCompactAfter of them the file is
// rewritten with the point moved past them, so it stays small. A file that
// holds only ids (the older form) is read as "everything up to the last of
// these is accepted", as it was written. Memory stays bounded whatever the
// log's size: the log is read in a stream and the owed records are handed
// out in batches.
//
// Not thread-safe: one thread at a time (the run's at the start, then the
// publisher's).

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "production/publish_outbox.h"

namespace velmora::production {

class PublishedLedger {
 public:
  static constexpr std::size_t kCompactAfter = 4096;

  // Reads the ledger beside logPath (LOG.published), finds a log that was
  // rotated away under another name beside it, and counts what is owed.
  // A missing ledger starts at the log's end (a note says so when the log
  // holds records already); an empty one owes the whole log. False with
  // the reason for a person when the ledger cannot be used (a folder, a
  // FIFO or a device in its place, unreadable, not this program's):
  // nothing is guessed then.
  bool Open(const std::string& logPath, std::vector<std::string>& notes, std::string& error);

  // How many records were owed at the start.
  std::size_t OwedAtStart() const { return owedAtStart_; }
  // The next owed records of the start, at most max, in the log's order
  // (a rotated file's first); empty once all were handed out. A record no
  // longer found where it was is named in notes.
  std::vector<OutboxRecord> NextOwed(std::size_t max, std::vector<std::string>& notes);

  // The broker accepted id: appended and flushed; false when the file could
  // not be written (the record is then only sent again, later).
  bool Add(const std::string& id);

  const std::string& Path() const { return path_; }

 private:
  struct Owed {
    std::uint64_t offset = 0;
    std::string id;
    std::string path;  // empty: the log itself
  };
  struct Lost {
    std::string identity;
    std::uint64_t offset = 0;
    std::string id;
  };

  bool Read(bool& missing, bool& oldForm, std::string& error);
  void Parse(const std::string& text, bool& oldForm);
  void FollowRotation(std::vector<std::string>& notes);
  bool FindRotated(const Lost& old, std::string& found) const;
  void TakeOwedFrom(const std::string& path, std::uint64_t offset, std::vector<Owed>& into) const;
  void StartAtEnd(std::vector<std::string>& notes);
  void MoveToLastAcknowledged();
  bool Rewrite();
  std::string Text() const;

  std::string logPath_, path_;
  std::string identity_;   // the log's, when it was last written
  std::uint64_t upto_ = 0;
  std::string uptoId_ = "-";
  std::vector<Owed> owed_;
  std::vector<Lost> lost_;
  std::unordered_set<std::string> acknowledged_;  // since upto_
  std::size_t appended_ = 0;

  // What the start owes, handed out by NextOwed.
  std::vector<Owed> startOwed_;
  std::size_t nextOwed_ = 0;
  std::uint64_t scanAt_ = 0, scanEnd_ = 0;
  std::size_t owedAtStart_ = 0;
};

}  // namespace velmora::production
