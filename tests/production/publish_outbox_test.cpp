// The outbox: which records still go to the broker, in which order, and
// what a new start finds owed in the log (LOG.published, record by record).

#include "production/publish_outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "production/published_ledger.h"
#include "tests/support/temp_dir.h"

namespace velmora::production {
namespace {

std::string Line(const std::string& id) { return "{\"schema\":1,\"id\":\"" + id + "\",\"result\":\"ok\"}"; }

std::vector<std::string> Ids(const std::vector<OutboxRecord>& records) {
  std::vector<std::string> ids;
  for (const OutboxRecord& record : records) ids.push_back(record.id);
  return ids;
}

// Records go out in order, no more than the window at once; a lost
// connection hands those out again, first, and a repeat's acknowledgement
// is remembered once.
TEST(PublishOutboxTest, SendsInOrderWithinTheWindowAndAgainAfterALostConnection) {
  std::vector<std::string> remembered;
  Outbox outbox([&remembered](const std::string& id) { remembered.push_back(id); });
  for (const char* id : {"a", "b", "c", "d"}) outbox.Add({id, Line(id)});
  EXPECT_EQ(Ids(outbox.TakeToSend(2)), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(outbox.TakeToSend(2).empty());
  outbox.Acknowledged("a");
  EXPECT_EQ(Ids(outbox.TakeToSend(2)), (std::vector<std::string>{"c"}));
  outbox.ConnectionLost();
  EXPECT_EQ(Ids(outbox.TakeToSend(2)), (std::vector<std::string>{"b", "c"}));
  outbox.Acknowledged("b");
  outbox.Acknowledged("b");  // the copy sent before the connection dropped
  outbox.Acknowledged("d");  // not out yet: nothing to acknowledge
  outbox.Add({"e", Line("e")});
  EXPECT_EQ(Ids(outbox.TakeToSend(2)), (std::vector<std::string>{"d"}));
  outbox.Acknowledged("c");
  outbox.Acknowledged("d");
  EXPECT_EQ(Ids(outbox.TakeToSend(2)), (std::vector<std::string>{"e"}));
  EXPECT_EQ(remembered, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(outbox.Waiting(), 1u);
}

// A record the broker refused is set aside, never remembered as sent, and
// still counted as owed.
TEST(PublishOutboxTest, ARefusedRecordStaysOwedAndIsNotRemembered) {
  std::vector<std::string> remembered;
  Outbox outbox([&remembered](const std::string& id) { remembered.push_back(id); });
  for (const char* id : {"a", "b"}) outbox.Add({id, Line(id)});
  EXPECT_EQ(Ids(outbox.TakeToSend(2)), (std::vector<std::string>{"a", "b"}));
  outbox.Refused("a");
  outbox.Acknowledged("b");
  EXPECT_TRUE(outbox.TakeToSend(2).empty()) << "not sent again in this run";
  EXPECT_EQ(remembered, std::vector<std::string>{"b"});
  EXPECT_EQ(outbox.Waiting(), 1u);
  EXPECT_EQ(outbox.RefusedCount(), 1u);
}

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Records(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += Line(id) + "\n";
  return text;
}

// A start's view of a log: what it owes, all of it, and its notes.
struct Start {
  PublishedLedger ledger;
  std::vector<std::string> notes;
  std::string error;
  bool opened = false;
  explicit Start(const std::string& log) { opened = ledger.Open(log, notes, error); }
  std::vector<std::string> Owed(std::size_t batch = 3) {
    std::vector<std::string> ids;
    for (auto records = ledger.NextOwed(batch, notes); !records.empty(); records = ledger.NextOwed(batch, notes)) {
      EXPECT_LE(records.size(), batch);
      for (const OutboxRecord& record : records) {
        EXPECT_EQ(record.payload, Line(record.id));
        ids.push_back(record.id);
      }
    }
    return ids;
  }
  std::string Notes() const {
    std::string all;
    for (const std::string& note : notes) all += note + "\n";
    return all;
  }
};

// What a start owes, by record: after an earlier ledger (the older list of
// ids, or this one's) and what the log holds now. A record one run left
// unacknowledged stays owed whatever another acknowledged after it.
TEST(PublishedLedgerTest, WhatIsOwedIsKnownRecordByRecord) {
  const struct {
    const char* what;
    std::string ledger;  // "": none
    std::vector<std::string> log;
    std::vector<std::string> acknowledged;  // by the run before this start
    std::vector<std::string> owed;
  } cases[] = {
      {"an empty ledger owes the whole log", "\n", {"a", "b", "c"}, {}, {"a", "b", "c"}},
      {"the older list: everything up to its last id", "a\nc\n", {"a", "b", "c", "d"}, {}, {"d"}},
      {"two runs: one's gap behind the other's acknowledgement", "\n", {"a", "b", "c", "d"}, {"a", "c"},
       {"b", "d"}},
      {"all acknowledged", "\n", {"a", "b"}, {"b", "a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const std::string log = temp / "line3.jsonl";
    Write(log, Records(c.log));
    Write(AcknowledgedFileOf(log), c.ledger);
    if (!c.acknowledged.empty()) {
      Start before(log);
      ASSERT_TRUE(before.opened) << before.error;
      for (const std::string& id : c.acknowledged) ASSERT_TRUE(before.ledger.Add(id));
    }
    Start start(log);
    ASSERT_TRUE(start.opened) << start.error;
    EXPECT_EQ(start.ledger.OwedAtStart(), c.owed.size());
    EXPECT_EQ(start.Owed(), c.owed);
    Start again(log);
    EXPECT_EQ(again.Owed(), c.owed) << "looking changes nothing";
  }
}

// Two runs append to one log and take turns: each acknowledges its own,
// the ledger is rewritten in between, and the record the first never got
// acknowledged is still owed by the next start.
TEST(PublishedLedgerTest, TwoRunsOnOneLogKeepEachOthersOwedRecords) {
  testing::TempDir temp;
  const std::string log = temp / "line3.jsonl";
  Append(log, Records({"old"}));
  Start first(log), second(log);
  ASSERT_TRUE(first.opened && second.opened);
  Append(log, Records({"first-lost"}));  // the first run's, never acknowledged (it was killed)
  std::vector<std::string> later;
  for (std::size_t i = 0; i < PublishedLedger::kCompactAfter + 10; ++i) later.push_back("second-" + std::to_string(i));
  Append(log, Records(later));
  for (const std::string& id : later) ASSERT_TRUE(second.ledger.Add(id));
  Append(log, Records({"last"}));
  Start next(log);
  ASSERT_TRUE(next.opened) << next.error;
  EXPECT_EQ(next.Owed(), (std::vector<std::string>{"first-lost", "last"}));
  std::ifstream in(AcknowledgedFileOf(log));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 64) << "the ledger stays small:\n" << text;
}

// A missing ledger (the first run, or deleted) starts at the log's end and
// says what it will not send and how to send it; the log's records are
// then sent again from an empty one.
TEST(PublishedLedgerTest, AMissingLedgerIsSaidWithWhatIsNotSentAndHow) {
  testing::TempDir temp;
  const std::string log = temp / "line3.jsonl";
  Start fresh(log);
  ASSERT_TRUE(fresh.opened) << fresh.error;
  EXPECT_TRUE(fresh.notes.empty()) << "a new log has nothing to say";
  Append(log, Records({"a", "b"}));
  std::filesystem::remove(AcknowledgedFileOf(log));
  Start deleted(log);
  ASSERT_TRUE(deleted.opened) << deleted.error;
  EXPECT_TRUE(deleted.Owed().empty());
  EXPECT_NE(deleted.Notes().find("was missing"), std::string::npos) << deleted.Notes();
  EXPECT_NE(deleted.Notes().find("put an empty file at " + AcknowledgedFileOf(log)), std::string::npos);
  Write(AcknowledgedFileOf(log), "");
  Start all(log);
  EXPECT_EQ(all.Owed(), (std::vector<std::string>{"a", "b"}));
}

// The log rotated away (renamed, or copied and truncated) with records the
// broker had not accepted: the next start finds the old file beside it and
// sends them first; a rotated file that is gone is named, with how to
// have it sent.
TEST(PublishedLedgerTest, ARotatedLogsOwedRecordsAreFoundOrNamed) {
  const struct {
    const char* what;
    std::string rotate;  // a shell-free step: "rename", "copy" or "gone"
    std::vector<std::string> owed;
  } cases[] = {
      {"renamed", "rename", {"c", "new"}},
      {"copied and truncated", "copy", {"c", "new"}},
      {"gone", "gone", {"new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const std::string log = temp / "line3.jsonl";
    Append(log, Records({"a"}));
    {
      Start run(log);
      ASSERT_TRUE(run.opened) << run.error;
      Append(log, Records({"b", "c"}));
      ASSERT_TRUE(run.ledger.Add("b"));  // c never acknowledged
    }
    const std::string old = log + ".1";
    if (c.rotate == "rename") {
      std::filesystem::rename(log, old);
    } else if (c.rotate == "copy") {
      std::filesystem::copy_file(log, old);
      Write(log, "");
    } else {
      std::filesystem::remove(log);
    }
    Append(log, Records({"new"}));
    Start next(log);
    ASSERT_TRUE(next.opened) << next.error;
    EXPECT_EQ(next.Owed(), c.owed) << next.Notes();
    const std::string says = c.rotate == "gone" ? "put the old log back beside" : "was rotated to " + old;
    EXPECT_NE(next.Notes().find(says), std::string::npos) << next.Notes();
  }
}

// Something other than a file in place of the ledger stops the start with
// what it is; a FIFO or a device is never read (which would never end).
TEST(PublishedLedgerTest, AFolderFifoOrDeviceInPlaceOfTheLedgerIsRefused) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* says;
  } cases[] = {
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a folder"},
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "is not a regular file"},
      {"/dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const std::string log = temp / "line3.jsonl";
    Append(log, Records({"a"}));
    c.make(AcknowledgedFileOf(log));
    Start start(log);
    EXPECT_FALSE(start.opened);
    EXPECT_NE(start.error.find(AcknowledgedFileOf(log) + " (where the records the broker accepted are kept) " + c.says),
              std::string::npos)
        << start.error;
  }
}

}  // namespace
}  // namespace velmora::production
