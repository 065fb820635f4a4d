// The block transfer protocol and its reader against scripted devices: the
// exact bytes on the wire, the progress reported and the finish.

#include "download/protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>

#include "download/reader.h"
#include "tests/support/pattern_image.h"
#include "tests/support/scripted_port.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::Chunks;
using testing::Packet;
using testing::PatternImage;
using testing::ScriptedPort;

// Keeps the positions in the order they were reported, so a test can check repeats and order as
// well as the final value.
class RecordingProgress final : public ProgressSink {
 public:
  void SetPos(int pos) override { positions.push_back(pos); }
  std::vector<int> positions;
};

// One-byte answers from the device: 0x80 asks for the next packet, 0xFF for the last one again.
const Bytes kNext = {DL_NEXT};
const Bytes kResend = {DL_RESEND};

// Joins the parts in order with nothing between them, as the port records its writes, so an
// expected wire can be written packet by packet.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What one scripted run leaves behind. finished counts the calls of the finish callback, so a
// second finish would show as 2.
struct ReaderRun {
  Bytes wire;
  std::vector<int> progress;
  int finished = 0;
  std::optional<DownloadOutcome> end;
};

// Plays one whole download against scripted answers: replies holds one entry per host write, the
// first for the hello, and each entry lists the chunks the device sends back.
ReaderRun RunReader(const TransmitImage& image, std::uint32_t t, std::vector<Chunks> replies, Bytes beforePurge = {},
              Bytes afterPurge = {}) {
  ScriptedPort port(std::move(replies), std::move(beforePurge), std::move(afterPurge));
  RecordingProgress progress;
  ReaderRun run;
  // The callback holds a reference to run, so run has to be declared before the session and
  // outlive it.
  StreamSession session(image, t, &port, &progress, [&] { ++run.finished; });
  session.Start(0);
  // Called directly, not on a thread of its own, so the results below are read only after the
  // reader has returned.
  ReaderThread(port, session);
  run.end = session.Outcome();
  run.wire = port.Wire();
  run.progress = progress.positions;
  return run;
}

// Traced for the resend case: the hello's 0x80 brings packet 0, the next 0x80 packet 1, 0xFF
// packet 1 again, then 0x80 packet 2, and the last 0x80 the finish. That makes five answers for
// five writes.
TEST(BlockProtocol, SendsHelloThenOnePacketPerAcknowledgement) {
  const auto image = PatternImage(600);
  const Bytes hello = {DL_HELLO};
  // With T = 600, packet 2 carries the 88 bytes from 512 on and 168 zeros of fill.
  const Bytes p0 = Packet(*image, 0), p1 = Packet(*image, 1), p2 = Packet(*image, 2);
  // 256 zero data bytes and their checksum, which is zero too.
  const Bytes zeros(257, 0);
  const struct {
    const char* name;
    std::vector<Chunks> replies;  // per host write: hello, then each packet
    Bytes expectedWire;
    // 0 where the script runs out before the last packet is acknowledged.
    int finished;
    // Where afterPurge already holds the 0x80 that brings packet 0, the hello's own entry in
    // replies is empty.
    Bytes beforePurge, afterPurge;
  } cases[] = {
      {"the T = 600 exchange", {{kNext}, {kNext}, {kNext}, {kNext}}, Concat({hello, p0, p1, p2}), 1, {}, {}},
      {"a resend of packet 1", {{kNext}, {kNext}, {kResend}, {kNext}, {kNext}}, Concat({hello, p0, p1, p1, p2}), 1, {}, {}},
      {"0xFF before the first 0x80 is ignored", {{kResend, {0x42}, kNext}, {kNext}, {kNext}, {kNext}},
       Concat({hello, p0, p1, p2}), 1, {}, {}},
      {"0xFF after the last packet resends it; then an empty step and the finish",
       {{kNext}, {kNext}, {kNext}, {kResend}, {kNext, kNext}}, Concat({hello, p0, p1, p2, p2}), 1, {}, {}},
      {"0xFF after that empty step sends 257 zero bytes",
       {{kNext}, {kNext}, {kNext}, {kResend}, {kNext, kResend}, {kNext, kNext}},
       Concat({hello, p0, p1, p2, p2, zeros}), 1, {}, {}},
      {"two acknowledgements in one chunk advance by one packet", {{kNext}, {{DL_NEXT, DL_NEXT}}, {kNext}, {kNext}},
       Concat({hello, p0, p1, p2}), 1, {}, {}},
      {"noise after an acknowledgement in the same chunk is dropped",
       {{{DL_NEXT, DL_RESEND, 0x00}}, {{DL_NEXT, 0x55}}, {kNext}, {kNext}}, Concat({hello, p0, p1, p2}), 1, {}, {}},
      {"a chunk that does not start with 0x80 or 0xFF does nothing", {{kNext}, {{0x00, DL_NEXT}}}, Concat({hello, p0}),
       0, {}, {}},
      {"bytes before the purge are discarded", {{}, {kNext}, {kNext}, {kNext}}, Concat({hello, p0, p1, p2}), 1,
       kNext, kNext},
      {"a 0x80 between the purge and the hello sends packet 0", {{}, {kNext}, {kNext}, {kNext}},
       Concat({hello, p0, p1, p2}), 1, {}, kNext},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderRun run = RunReader(*image, 600, c.replies, c.beforePurge, c.afterPurge);
    // The whole wire is compared, so an extra, missing or reordered packet fails the case.
    EXPECT_EQ(run.wire, c.expectedWire);
    EXPECT_EQ(run.finished, c.finished);
  }
}

// The lengths cover a short packet, exact multiples of 256 and a short last packet: 100 gives 1
// packet with 156 bytes of fill, 512 gives 2 with none, 600 gives 3 with 168.
TEST(BlockProtocol, PacketCountAndZeroFillFollowTheTransferLength) {
  for (const std::uint32_t t : {100u, 256u, 512u, 600u}) {
    SCOPED_TRACE("T = " + std::to_string(t));
    const auto image = PatternImage(t);
    const std::uint32_t packets = (t + 255) / 256;
    // One answer for the hello and one per packet; the last of them brings the finish.
    std::vector<Chunks> replies(packets + 1, Chunks{kNext});
    const ReaderRun run = RunReader(*image, t, replies);
    ASSERT_EQ(run.wire.size(), 1 + 257 * packets);
    EXPECT_EQ(run.finished, 1);
    // The last packet's 256 data bytes, without the checksum byte that ends it.
    const Bytes last(run.wire.end() - 257, run.wire.end() - 1);
    const std::size_t fill = packets * 256 - t;
    // With no fill the range is empty and the check holds trivially.
    EXPECT_TRUE(std::all_of(last.end() - static_cast<long>(fill), last.end(), [](std::uint8_t b) { return b == 0; }));
    // The checksum is the low 8 bits of the data bytes' sum. The 0u makes the sum run in unsigned,
    // and the cast cuts it only at the end.
    EXPECT_EQ(run.wire.back(), static_cast<std::uint8_t>(std::accumulate(last.begin(), last.end(), 0u)));
  }
}

TEST(BlockProtocol, ReportsProgressBeforeEachPacketThenTAndFourThirdsOfT) {
  const auto image = PatternImage(600);
  const ReaderRun run = RunReader(*image, 600, {{kNext}, {kNext}, {kResend}, {kNext}, {kNext}});
  // The resend of packet 1 adds no entry, so 256 appears once; 800 is 4 * 600 / 3.
  EXPECT_EQ(run.progress, (std::vector<int>{0, 256, 512, 600, 800}));
  // A resend of the last packet leaves an empty step before the finish: it
  // shows T, not the padded 768, so the bar never moves back.
  const ReaderRun resent = RunReader(*image, 600, {{kNext}, {kNext}, {kNext}, {kResend}, {kNext, kNext}});
  EXPECT_EQ(resent.progress, (std::vector<int>{0, 256, 512, 600, 600, 800}));
}

// The burst splits into chunks of 255 and 45 bytes. If a chunk held 256, byte 255 would fall
// inside the first one and only packet 0 would be sent.
TEST(BlockProtocol, ReadsAtMostTwoHundredFiftyFiveBytesPerChunk) {
  // 300 bytes arrive at once: bytes 0 and 255 start chunks, so two packets go out.
  Bytes burst(300, 0x00);
  burst[0] = DL_NEXT;
  burst[255] = DL_NEXT;
  const auto image = PatternImage(600);
  const ReaderRun run = RunReader(*image, 600, {{burst}});
  EXPECT_EQ(run.wire.size(), 1u + 2 * 257);
}

// Drives Transfer by hand, without session or reader. The same answer is given before and after
// Stop, so only the stop can explain why the second sends nothing: the wire stays at the hello and
// one packet, 258 bytes.
TEST(BlockProtocol, AStepDoesNothingOnceThePortFlagIsClear) {
  const auto image = PatternImage(600);
  ScriptedPort port({{kNext}, {kNext}});
  RecordingProgress progress;
  Transfer transfer(port, *image, 600, progress, nullptr);
  transfer.Begin();
  transfer.ProtocolStep();
  transfer.ActOnChunk(DL_NEXT);
  transfer.Stop();
  transfer.ActOnChunk(DL_NEXT);
  EXPECT_EQ(port.Wire().size(), 1u + 257);
  EXPECT_EQ(transfer.ProtoBusy(), false);
}

// The script answers the hello and then has nothing for packet 0, so the run ends with two of the
// three packets unsent.
TEST(BlockProtocol, HangupOfTheLineEndsTheReader) {
  const auto image = PatternImage(600);
  EXPECT_EQ(RunReader(*image, 600, {{kNext}}).end, DownloadOutcome::kLost);
}

}  // namespace
}  // namespace velmora
