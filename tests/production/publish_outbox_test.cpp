// The outbox: which records still go to the broker, in which order, and
// what a new start finds unsent in the log.

#include "production/publish_outbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velmora::production {
namespace {

std::string Line(const std::string& id) { return "{\"schema\":1,\"id\":\"" + id + "\",\"result\":\"ok\"}"; }

std::vector<std::string> Ids(const std::vector<OutboxRecord>& records) {
  std::vector<std::string> ids;
  for (const OutboxRecord& record : records) ids.push_back(record.id);
  return ids;
}

// What a start finds unsent: everything after the last acknowledged line,
// whatever came before it, and never an old line without an id or one
// that is not a record.
TEST(PublishOutboxTest, UnsentRecordsAreThoseAfterTheLastAcknowledgedOne) {
  const std::string old = "{\"schema\":1,\"result\":\"ok\"}";
  const struct {
    const char* what;
    std::string log;
    std::unordered_set<std::string> acknowledged;
    std::vector<std::string> unsent;
  } cases[] = {
      {"nothing acknowledged", Line("a") + "\n" + Line("b") + "\n", {}, {"a", "b"}},
      {"the last acknowledged", Line("a") + "\n" + Line("b") + "\n", {"b"}, {}},
      {"one in the middle", Line("a") + "\n" + Line("b") + "\n" + Line("c") + "\n", {"b"}, {"c"}},
      {"an earlier gap stays behind the last acknowledged",
       Line("a") + "\n" + Line("b") + "\n" + Line("c") + "\n" + Line("d") + "\n", {"a", "c"}, {"d"}},
      {"old lines, a torn one and CRLF",
       old + "\n" + Line("a") + "\r\n" + "{\"schema\":1,\"id\":\"x" + "\n" + old + "\n" + Line("b"), {}, {"a", "b"}},
      {"a line longer than the bound", Line("a") + "\n" + Line(std::string(300, 'L')) + "\n" + Line("b") + "\n",
       {},
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream log(c.log);
    const std::vector<OutboxRecord> unsent = UnsentRecords(log, c.acknowledged, 200);
    EXPECT_EQ(Ids(unsent), c.unsent);
    if (!unsent.empty()) EXPECT_EQ(unsent.front().payload, Line(unsent.front().id));
  }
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

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> UnsentIn(const std::string& log) {
  AcknowledgedFile acknowledged;
  std::string error;
  EXPECT_TRUE(acknowledged.Open(AcknowledgedFileOf(log), log, error)) << error;
  std::ifstream in(log, std::ios::binary);
  return Ids(UnsentRecords(in, acknowledged.Ids(), 64 * 1024));
}

// Restarts: a log published for the first time keeps its past records to
// itself; a record written but not acknowledged (the run killed) is found
// by the next start; once acknowledged, it is not.
TEST(PublishOutboxTest, ANewStartFindsWhatTheLastRunLeftUnsent) {
  testing::TempDir temp;
  const std::string log = temp / "line3.jsonl";
  Append(log, Line("before-1") + "\n" + Line("before-2") + "\n");
  EXPECT_TRUE(UnsentIn(log).empty());
  Append(log, Line("killed") + "\n");
  EXPECT_EQ(UnsentIn(log), (std::vector<std::string>{"killed"}));
  EXPECT_EQ(UnsentIn(log), (std::vector<std::string>{"killed"})) << "looking changes nothing";
  AcknowledgedFile acknowledged;
  std::string error;
  ASSERT_TRUE(acknowledged.Open(AcknowledgedFileOf(log), log, error)) << error;
  ASSERT_TRUE(acknowledged.Add("killed"));
  Append(log, Line("next") + "\n");
  EXPECT_EQ(UnsentIn(log), (std::vector<std::string>{"next"}));
}

// The file of acknowledged ids stays small however long the station runs,
// and keeps the last id through every rewrite.
TEST(PublishOutboxTest, TheAcknowledgedFileStaysBounded) {
  testing::TempDir temp;
  const std::string log = temp / "line3.jsonl";
  AcknowledgedFile acknowledged;
  std::string error;
  ASSERT_TRUE(acknowledged.Open(AcknowledgedFileOf(log), log, error)) << error;
  const std::size_t count = 2 * AcknowledgedFile::kCompactAfter + 5;
  for (std::size_t i = 0; i < count; ++i) {
    Append(log, Line("id-" + std::to_string(i)) + "\n");
    ASSERT_TRUE(acknowledged.Add("id-" + std::to_string(i)));
  }
  std::ifstream in(AcknowledgedFileOf(log));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), static_cast<long>(AcknowledgedFile::kCompactAfter));
  Append(log, Line("last") + "\n");
  EXPECT_EQ(UnsentIn(log), (std::vector<std::string>{"last"}));
}

}  // namespace
}  // namespace velmora::production
