// The download session over a byte stream (the web page's): the bytes it
// writes for reads cut anywhere, the bar's position and range, the modem
// lines through its life, the stall rule on handed-in times, and its end.

#include "download/stream_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "download/download_control.h"
#include "tests/support/pattern_image.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Packet;
using testing::PatternImage;

constexpr std::uint32_t kLength = 24 + 600;  // three packets, the last one past T
constexpr std::uint8_t kNoise = 0x13;

class StreamSessionTest : public ::testing::Test {
 protected:
  // Hands one read to the session and returns what it wrote for it.
  Bytes Read(const Bytes& bytes) {
    session.OnRead(bytes.data(), bytes.size());
    Bytes written = session.Outbox();
    session.ClearOutbox();
    return written;
  }
  Bytes BeginAndTakeHello() {
    session.Begin(0, 0);
    return Read({});
  }

  std::unique_ptr<TransmitImage> image = PatternImage(kLength);
  StreamSession session{*image, kLength};
};

TEST_F(StreamSessionTest, SendsHelloThenOnePacketPerAnswerAndFinishesAtFourThirds) {
  EXPECT_EQ(BeginAndTakeHello(), Bytes{DL_HELLO});
  std::vector<int> positions;
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(Read({DL_NEXT}), Packet(*image, k)) << "packet " << k;
    positions.push_back(session.Position());
    EXPECT_FALSE(session.Finished());
  }
  EXPECT_EQ(positions, (std::vector<int>{0, 256, 512}));  // the bytes sent before each packet
  EXPECT_EQ(Read({DL_NEXT}), Bytes{});
  EXPECT_TRUE(session.Finished());
  EXPECT_EQ(session.Position(), static_cast<int>(4 * kLength / 3));
}

// A stream cuts its reads anywhere: a read acts from its first answer byte,
// in chunks of at most kReadChunkMax bytes, each acting by its first byte.
TEST_F(StreamSessionTest, ActsOnReadsCutAnywhere) {
  const auto image0 = Packet(*image, 0), image1 = Packet(*image, 1);
  const auto concat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes twoChunks(kReadChunkMax + 45, kNoise);
  twoChunks[0] = DL_NEXT;
  twoChunks[kReadChunkMax] = DL_NEXT;
  Bytes oneChunkThenNoise = twoChunks;
  oneChunkThenNoise[kReadChunkMax] = kNoise;
  Bytes answerAfterLongNoise(kReadChunkMax + 10, kNoise);
  answerAfterLongNoise.back() = DL_NEXT;
  const struct {
    const char* name;
    Bytes read;
    Bytes written;
  } cases[] = {
      {"noise alone acts on nothing", {kNoise, kNoise}, {}},
      {"noise before the answer in the same read", {kNoise, kNoise, DL_NEXT}, image0},
      {"an answer after more noise than one chunk", answerAfterLongNoise, image0},
      {"a read of two chunks acts twice", twoChunks, concat(image0, image1)},
      {"only a chunk's first byte acts", oneChunkThenNoise, image0},
      {"a resend request sends the packet again", {DL_NEXT, kNoise, DL_RESEND}, image0},
  };
  for (const auto& c : cases) {
    StreamSession fresh(*image, kLength);
    fresh.Begin(0, 0);
    fresh.ClearOutbox();
    fresh.OnRead(c.read.data(), c.read.size());
    EXPECT_EQ(fresh.Outbox(), c.written) << c.name;
  }
  BeginAndTakeHello();
  EXPECT_EQ(Read({DL_NEXT}), image0);
  EXPECT_EQ(Read({DL_RESEND, DL_NEXT}), image0) << "a read acts once, by its first answer byte";
}

TEST_F(StreamSessionTest, LinesAreIdleOpenRunningWhileTransferringAndIdleAtTheEnd) {
  EXPECT_EQ(session.Lines(), kLinesIdle);
  BeginAndTakeHello();
  EXPECT_EQ(session.Lines(), (ModemLines{true, false}));
  Read({DL_NEXT});
  session.End(DownloadOutcome::kStopped);
  EXPECT_EQ(session.Lines(), (ModemLines{false, false}));
}

TEST_F(StreamSessionTest, EndStopsTheProtocolAndKeepsTheFirstOutcome) {
  BeginAndTakeHello();
  session.OnRead(&DL_NEXT, 1);
  session.End(DownloadOutcome::kLost);
  EXPECT_TRUE(session.Outbox().empty()) << "nothing more is sent after the end";
  EXPECT_EQ(Read({DL_NEXT}), Bytes{});
  session.End(DownloadOutcome::kStopped);
  EXPECT_EQ(session.Outcome(), DownloadOutcome::kLost);
}

TEST_F(StreamSessionTest, EndedBeforeBeginSendsNothing) {
  session.End(DownloadOutcome::kStopped);
  session.Begin(0, 0);
  EXPECT_EQ(Read({DL_NEXT}), Bytes{});
  EXPECT_EQ(session.Lines(), kLinesIdle);
  EXPECT_EQ(session.Outcome(), DownloadOutcome::kStopped);
}

// Times in milliseconds, handed in. Each look: its time, the device's answer
// just before it (0: none) and whether the session has stalled by then.
TEST_F(StreamSessionTest, StallsWhenNoPacketIsAcknowledgedForLongerThanTheTimeOut) {
  struct Look {
    double at;
    std::uint8_t answer;
    bool stalled;
  };
  const struct {
    const char* name;
    double timeoutMs;
    std::vector<Look> looks;
  } cases[] = {
      {"the time-out runs from the first look", 1000, {{300, 0, false}, {1300, 0, false}, {1301, 0, true}}},
      {"each acknowledged packet starts it again",
       1000,
       {{0, 0, false}, {900, DL_NEXT, false}, {1800, DL_NEXT, false}, {2700, 0, false}, {2801, 0, true}}},
      {"a resend is no progress", 1000, {{0, DL_NEXT, false}, {500, DL_RESEND, false}, {1001, 0, true}}},
      {"no time-out never stalls", 0, {{0, 0, false}, {1e9, 0, false}}},
  };
  for (const auto& c : cases) {
    StreamSession fresh(*image, kLength);
    fresh.Begin(0, c.timeoutMs);
    for (const Look& look : c.looks) {
      if (look.answer != 0) fresh.OnRead(&look.answer, 1);
      EXPECT_EQ(fresh.Stalled(look.at), look.stalled) << c.name << " at " << look.at;
    }
  }
}

TEST_F(StreamSessionTest, NeitherAFinishedNorAnEndedSessionStalls) {
  session.Begin(0, 10);
  for (int i = 0; i < 4; ++i) session.OnRead(&DL_NEXT, 1);
  ASSERT_TRUE(session.Finished());
  EXPECT_FALSE(session.Stalled(0));
  EXPECT_FALSE(session.Stalled(1000));
  StreamSession ended(*image, kLength);
  ended.Begin(0, 10);
  EXPECT_FALSE(ended.Stalled(0));
  ended.End(DownloadOutcome::kStopped);
  EXPECT_FALSE(ended.Stalled(1000));
}

// The window's range: 0 to 12970, widened to 4T/3 once that is larger.
TEST(ProgressUpperForTest, WidensTheRangeToFourThirdsOfTheTransfer) {
  const struct {
    std::uint32_t transferLength;
    int upper;
  } cases[] = {{0, 12970}, {9727, 12970}, {9728, 12970}, {9729, 12972}, {1048576, 1398101}};
  for (const auto& c : cases) EXPECT_EQ(ProgressUpperFor(c.transferLength), c.upper) << c.transferLength;
  EXPECT_EQ(kProgressLower, 0);
}

// The outcomes are named by the reason words the command line prints and
// the record keeps.
TEST(OutcomeWordTest, NamesEveryOutcomeByItsReasonWord) {
  std::set<std::string> names;
  for (int value = 0; value < kDownloadOutcomeCount; ++value) {
    const std::string name = OutcomeWord(static_cast<DownloadOutcome>(value));
    EXPECT_FALSE(name.empty()) << value;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kDownloadOutcomeCount));
  EXPECT_STREQ(OutcomeWord(DownloadOutcome::kOk), "ok");
  EXPECT_STREQ(OutcomeWord(DownloadOutcome::kNoProgress), "no-progress");
}

}  // namespace
}  // namespace velmora
