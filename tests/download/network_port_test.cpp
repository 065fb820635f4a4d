// The network port over a connection the test scripts: what it sends to set
// up the line, how it takes the server's answers (or their absence, on a
// shortened answer time), 0xFF both ways, and the bounds on what it drops.
// The same port through Debian's ser2net is tested in tests/cli.

#include "download/network_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The server's side: bytes it has sent and not yet been read, a reply to
// each write the port makes, or an endless flood.
class ScriptedConnection final : public ByteConnection {
 public:
  using Reply = std::function<Bytes(const Bytes& written)>;
  explicit ScriptedConnection(Reply reply = {}, bool flood = false) : reply_(std::move(reply)), flood_(flood) {}

  PortError Connect(const std::string&, const std::string&, int) override { return {}; }
  Readiness WaitReadable(int timeoutMilliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [&] { return cancelled_ || flood_ || !inbox_.empty(); };
    if (timeoutMilliseconds < 0) {
      changed_.wait(lock, ready);
    } else {
      changed_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), ready);
    }
    if (cancelled_) return Readiness::kCancelled;
    return ready() ? Readiness::kReadable : Readiness::kTimedOut;
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  std::size_t ReadSome(std::uint8_t* buffer, std::size_t max, bool&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (flood_) {
      std::fill(buffer, buffer + max, std::uint8_t{0x5A});
      flooded_ += max;
      return max;
    }
    const std::size_t count = std::min(max, inbox_.size());
    std::copy(inbox_.begin(), inbox_.begin() + static_cast<long>(count), buffer);
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<long>(count));
    return count;
  }
  bool WriteAll(const std::uint8_t* bytes, std::size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Bytes written(bytes, bytes + count);
    wire_.insert(wire_.end(), written.begin(), written.end());
    if (reply_) {
      const Bytes answer = reply_(written);
      inbox_.insert(inbox_.end(), answer.begin(), answer.end());
    }
    changed_.notify_all();
    return true;
  }
  void Close() override { Cancel(); }

  void Send(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.insert(inbox_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
  }
  Bytes Wire() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wire_;
  }
  std::size_t Flooded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flooded_;
  }

 private:
  Reply reply_;
  const bool flood_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint8_t> inbox_;
  Bytes wire_;
  std::size_t flooded_ = 0;
  bool cancelled_ = false;
};

// A server that answers each port command (IAC SB 44 code value IAC SE)
// with the code plus 100 and the value it was asked for, or the one
// override gives for that code.
ScriptedConnection::Reply AnsweringServer(std::map<std::uint8_t, Bytes> overrides = {}) {
  return [overrides](const Bytes& written) {
    Bytes answer;
    if (written.size() < 6 || written[0] != 255 || written[1] != 250 || written[2] != 44) return answer;
    const std::uint8_t code = written[3];
    Bytes value(written.begin() + 4, written.end() - 2);
    const bool lineSetting = code != 5 || (!value.empty() && value[0] < 4);  // SET-CONTROL also carries DTR/RTS
    if (const auto it = overrides.find(code); it != overrides.end() && lineSetting) value = it->second;
    answer = {255, 250, 44, static_cast<std::uint8_t>(code + 100)};
    answer.insert(answer.end(), value.begin(), value.end());
    answer.insert(answer.end(), {255, 240});
    return answer;
  };
}

struct Fixture {
  explicit Fixture(ScriptedConnection::Reply reply, NetworkPort::Protocol protocol = NetworkPort::Protocol::kRfc2217,
                   bool flood = false) {
    auto owned = std::make_unique<ScriptedConnection>(std::move(reply), flood);
    connection = owned.get();
    port = std::make_unique<NetworkPort>(protocol, std::move(owned), [this](const std::string& text) { notes += text; });
    port->SetAnswerTime(50);
  }
  ScriptedConnection* connection;
  std::unique_ptr<NetworkPort> port;
  std::string notes;
};

TEST(NetworkPortTest, SetsUpTheLineWithEveryCommandAnswered) {
  Fixture f(AnsweringServer());
  ASSERT_FALSE(f.port->Open("rfc2217://board:4001"));
  f.port->SetModemLines({false, false});
  f.port->Purge();
  ASSERT_FALSE(f.port->SetLineSettings(kDownloadLine)) << f.port->SetLineSettings(kDownloadLine).Describe();
  const Bytes wire = f.connection->Wire();
  const Bytes greeting = {255, 251, 0, 255, 253, 0, 255, 251, 44};
  ASSERT_GE(wire.size(), greeting.size());
  EXPECT_TRUE(std::equal(greeting.begin(), greeting.end(), wire.begin())) << "WILL/DO BINARY and WILL COM-PORT first";
  const Bytes baud = {255, 250, 44, 1, 0x00, 0x01, 0xC2, 0x00, 255, 240};  // 115200
  EXPECT_NE(std::search(wire.begin(), wire.end(), baud.begin(), baud.end()), wire.end());
  EXPECT_EQ(f.notes, "") << "the server answered DTR/RTS too";
}

// What a set-up that goes wrong says, on an answer time of 50 ms.
TEST(NetworkPortTest, ASetUpThatGoesWrongSaysWhich) {
  const struct {
    const char* name;
    ScriptedConnection::Reply server;
    Bytes sentFirst;
    const char* says;
  } cases[] = {
      {"silent", {}, {}, "the server did not answer the speed (SET-BAUDRATE) within 50 ms"},
      {"other speed", AnsweringServer({{1, {0, 0, 0x25, 0x80}}}), {}, "the speed (SET-BAUDRATE) to 9600 where 115200"},
      {"XON/XOFF", AnsweringServer({{5, {2}}}), {}, "the flow control (SET-CONTROL) to XON/XOFF where none"},
      {"binary refused", AnsweringServer(), {255, 252, 0}, "refuses telnet's binary mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.server);
    ASSERT_FALSE(f.port->Open("rfc2217://board:4001"));
    f.connection->Send(c.sentFirst);
    const PortError error = f.port->SetLineSettings(kDownloadLine);
    EXPECT_EQ(error.kind, PortErrorKind::kSettings);
    EXPECT_NE(error.Describe().find(c.says), std::string::npos) << error.Describe();
  }
}

// Data before the download is dropped (the purge's and the set-up's), data
// after it passes with 0xFF doubled on the wire both ways, and an unfinished
// subnegotiation is named when the device seems silent.
TEST(NetworkPortTest, DataPassesWhole0xFFIncludedAndEarlyDataIsDropped) {
  Fixture f(AnsweringServer());
  ASSERT_FALSE(f.port->Open("rfc2217://board:4001"));
  f.connection->Send({'e', 'a', 'r', 'l', 'y'});
  f.port->Purge();
  ASSERT_FALSE(f.port->SetLineSettings(kDownloadLine));
  const Bytes packet = {0xFF, 0x01, 0xFF};
  const std::size_t before = f.connection->Wire().size();
  ASSERT_TRUE(f.port->Write(packet.data(), packet.size()));
  const Bytes wire = f.connection->Wire();
  EXPECT_EQ(Bytes(wire.begin() + static_cast<long>(before), wire.end()), (Bytes{0xFF, 0xFF, 0x01, 0xFF, 0xFF}));
  f.connection->Send({0x80, 0xFF, 0xFF, 0x02});
  ASSERT_EQ(f.port->WaitForInput(), WaitResult::kInput);
  std::uint8_t read[16];
  const std::size_t got = f.port->Read(read, sizeof read);
  EXPECT_EQ(Bytes(read, read + got), (Bytes{0x80, 0xFF, 0x02})) << "nothing of 'early' is left";
  EXPECT_EQ(f.port->LinkNote(), "");
  f.connection->Send({255, 250, 44, 'x', 'y'});
  f.port->Read(read, sizeof read);
  EXPECT_NE(f.port->LinkNote().find("has not ended it: 3 bytes since"), std::string::npos) << f.port->LinkNote();
}

// A raw connection's purge drops what is queued, but a server that never
// stops sending holds it for a bounded number of bytes only.
TEST(NetworkPortTest, ARawPurgeOfAFloodIsBounded) {
  Fixture f({}, NetworkPort::Protocol::kRawTcp, true);
  ASSERT_FALSE(f.port->Open("tcp://board:4001"));
  f.port->Purge();
  EXPECT_GT(f.connection->Flooded(), 0u);
  EXPECT_LE(f.connection->Flooded(), NetworkPort::kDrainBytes + 1024);
}

}  // namespace
}  // namespace velmora
