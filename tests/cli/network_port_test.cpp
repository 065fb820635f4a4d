// velmora-cli flash through a real network serial server: Debian's ser2net,
// on 127.0.0.1 only, serving the pseudo-terminal on which velmora-cli
// simulate plays the device, over RFC 2217 and over raw TCP.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_command.h"
#include "tests/support/cli_simulator.h"
#include "tests/support/run_command.h"
#include "tests/support/scripted_server.h"
#include "tests/support/ser2net.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::DeliveredExactly;
using testing::BackgroundCommand;
using testing::ReadAll;
using testing::RunCommand;
using testing::ScriptedServer;
using testing::Ser2net;
using testing::Simulator;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The largest resident size of a finished command, from GNU time's "maxrss=KB" line.
long MaxResidentKilobytes(const std::string& output) {
  const auto at = output.rfind("maxrss=");
  return at == std::string::npos ? -1 : std::stol(output.substr(at + 7));
}

class NetworkPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v ser2net").exitCode != 0) GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh test)";
  }
  testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
  const std::string cli_ = VELMORA_CLI_PATH;
};

// A sealed image whose sections and last time word are all 0xFF: the
// protocol's own answer byte, and telnet's escape.
std::vector<std::uint8_t> FirmwareFullOfFF() {
  auto builder = samples::FirmwareBuilder::Sealed(16);
  builder.Records(1200, 1709251200, 60).Record(0xFFFFFFFF);
  builder.PutLittleEndian16(78784, 4096).Fill(4096, 0xFF);
  builder.PutLittleEndian16(86466, 2048).Fill(2048, 0xFF);
  return builder.Build();
}

TEST_F(NetworkPortTest, RawTcpAndRfc2217DeliverEveryByteDespiteResends) {
  const std::string firmware = dir_ + "/qor.bin", expected = dir_ + "/expected", received = dir_ + "/received";
  ASSERT_TRUE(samples::WriteFile(firmware, FirmwareFullOfFF()));
  ASSERT_EQ(RunCommand(cli_ + " inspect " + firmware + " --image " + expected).exitCode, 0);
  const std::string image = ReadAll(expected);
  ASSERT_GT(std::count(image.begin(), image.end(), '\xFF'), 6000);
  Simulator device("--serve --resend-every 5 --corrupt-every 13 --link " + dir_ + "/device --out " + received);
  Ser2net server(dir_, dir_ + "/device");
  for (const std::string& port : {server.Telnet(), server.Raw()}) {
    SCOPED_TRACE(port);
    std::remove(received.c_str());
    const auto run = RunCommand("timeout -s KILL 60 " + cli_ + " flash --timeout 10 --port " + port + " --file " +
                                firmware);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    if (run.exitCode != 0) continue;
    std::string verdict;  // the simulator's verdict, once the image is written (earlier lines: connections it saw end)
    do verdict = device.NextLine();
    while (!verdict.empty() && verdict.find("verified") == std::string::npos && verdict.rfind("FAILED", 0) != 0);
    EXPECT_NE(verdict.find("image verified"), std::string::npos);
    EXPECT_TRUE(DeliveredExactly(received, image)) << run.output;
    if (port == server.Telnet()) {
      EXPECT_NE(run.output.find("does not answer DTR/RTS commands"), std::string::npos) << run.output;
    }
  }
}

TEST_F(NetworkPortTest, ADroppedConnectionOrNoServerIsAPortError) {
  const std::string firmware = dir_ + "/qor.bin";
  ASSERT_TRUE(samples::WriteFile(firmware, samples::SampleSealedFirmware()));
  Simulator device("--hangup-after 3 --link " + dir_ + "/device");
  Ser2net server(dir_, dir_ + "/device");
  const auto dropped = RunCommand("timeout -s KILL 30 " + cli_ + " flash --port " + server.Telnet() + " --file " +
                                  firmware);
  EXPECT_EQ(dropped.exitCode, 3) << dropped.output;
  EXPECT_NE(dropped.output.find("lost the connection to " + server.Telnet()), std::string::npos) << dropped.output;

  const std::string nobody = "tcp://127.0.0.1:" + std::to_string(testing::FreePort());
  const auto refused = RunCommand(cli_ + " flash --port " + nobody + " --file " + firmware);
  EXPECT_EQ(refused.exitCode, 3) << refused.output;
  EXPECT_NE(refused.output.find("cannot connect to " + nobody), std::string::npos) << refused.output;
}

// A server that takes the connection but never answers the line settings
// fails the run within the answer time, and says which setting it ignored.
TEST_F(NetworkPortTest, AServerThatIgnoresTheLineSettingsFailsTheRun) {
  const std::string firmware = dir_ + "/qor.bin";
  ASSERT_TRUE(samples::WriteFile(firmware, samples::SamplePlainFirmware()));
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread silentServer([listener] {
    const int connection = ::accept(listener, nullptr, nullptr);
    char sink[256];
    while (connection >= 0 && ::read(connection, sink, sizeof sink) > 0) {
    }
    if (connection >= 0) ::close(connection);
  });
  const std::string port = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const auto run = RunCommand("timeout -s KILL 30 " + cli_ + " flash --port " + port + " --file " + firmware);
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_NE(run.output.find("did not answer the speed (SET-BAUDRATE) within 2 s"), std::string::npos) << run.output;
  silentServer.join();
  ::close(listener);
}

// Servers that take the connection and then never answer hold no run: a
// stop signal ends it at once, whatever phase each board's set-up is in.
TEST_F(NetworkPortTest, AStopEndsARunWhoseServersNeverAnswer) {
  const std::string firmware = dir_ + "/qor.bin";
  ASSERT_TRUE(samples::WriteFile(firmware, samples::SamplePlainFirmware()));
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::string ports;
  for (int i = 0; i < 8; ++i) {
    servers.push_back(std::make_unique<ScriptedServer>(ScriptedServer::Behaviour::kSilent));
    ports += " --port rfc2217://" + servers.back()->Address();
  }
  const struct {
    int signal, exitCode;
  } stops[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.signal);
    BackgroundCommand flash(cli_ + " flash --file " + firmware + ports);
    // The signal comes once every board is in its set-up, waiting for its server's answer.
    for (const auto& server : servers) ASSERT_TRUE(server->WaitForConnection(testing::kFailSafe)) << flash.Output();
    const auto signalled = std::chrono::steady_clock::now();
    flash.Signal(stop.signal);
    const auto run = flash.Finish();
    std::printf("stopped by signal %d %.3f s after it came\n", stop.signal, SecondsSince(signalled));
    EXPECT_EQ(run.exitCode, stop.exitCode) << run.output;
    // A stop that waited for the servers would see each give up on its answer instead.
    EXPECT_EQ(run.output.find("did not answer"), std::string::npos) << "the stop waited for the servers\n" << run.output;
  }
}

// --timeout bounds a board's set-up as well as its transfer, a board beside
// it is not held up, and a flooding server costs no memory (the time each
// case took is printed as a figure).
TEST_F(NetworkPortTest, TheTimeoutBoundsEveryPhaseAndABadServerDelaysNoOtherBoard) {
  const std::string firmware = dir_ + "/qor.bin", expected = dir_ + "/expected";
  ASSERT_TRUE(samples::WriteFile(firmware, samples::SampleSealedFirmware()));
  ASSERT_EQ(RunCommand(cli_ + " inspect " + firmware + " --image " + expected).exitCode, 0);
  const struct {
    const char* name;
    ScriptedServer::Behaviour behaviour;
    const char* scheme;
    const char* says;
  } cases[] = {
      {"silent RFC 2217 server", ScriptedServer::Behaviour::kSilent, "rfc2217://", "the server did not confirm"},
      {"flooding RFC 2217 server", ScriptedServer::Behaviour::kFlood, "rfc2217://", "the server did not confirm"},
      {"flooding raw server", ScriptedServer::Behaviour::kFlood, "tcp://", "acknowledged no packet (noise"},
      {"server that never ends a subnegotiation", ScriptedServer::Behaviour::kAnswerThenOpenSubnegotiation,
       "rfc2217://", "the server began a telnet subnegotiation and has not ended it: 101 bytes since"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.behaviour);
    const std::string received = dir_ + "/received";
    std::remove(received.c_str());
    Simulator good("--out " + received);
    const std::string bad = c.scheme + server.Address();
    const auto start = std::chrono::steady_clock::now();
    const auto run = RunCommand("/usr/bin/time -f maxrss=%M timeout -s KILL 60 " + cli_ + " flash --timeout 1 --file " +
                                firmware + " --port " + bad + " --port " + good.Port());
    const double seconds = SecondsSince(start);
    std::printf("%s: failed after %.2f s, at most %ld KB resident\n", c.name, seconds,
                MaxResidentKilobytes(run.output));
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find("no progress on " + bad + " for 1 s"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_LT(MaxResidentKilobytes(run.output), 200 * 1024) << run.output;
    EXPECT_EQ(good.Finish(), 0) << good.Output();
    EXPECT_TRUE(DeliveredExactly(received, ReadAll(expected)));
  }
}

// The server answers each line setting with the value it now uses; one that
// is not what was asked would run the line at another speed or framing.
TEST_F(NetworkPortTest, AnswersThatDifferFromTheRequestFailTheRun) {
  const std::string firmware = dir_ + "/qor.bin";
  ASSERT_TRUE(samples::WriteFile(firmware, samples::SamplePlainFirmware()));
  const struct {
    std::uint8_t command;
    std::vector<std::uint8_t> answer;
    const char* says;
  } cases[] = {
      {1, {0x00, 0x00, 0x25, 0x80}, "the server set the speed (SET-BAUDRATE) to 9600 where 115200 was asked"},
      {1, {0, 0, 0, 0}, "the speed (SET-BAUDRATE) to 0 where 115200 was asked"},
      {2, {7}, "the data size (SET-DATASIZE) to 7 where 8 was asked"},
      {3, {3}, "the parity (SET-PARITY) to even where none was asked"},
      {4, {2}, "the stop bits (SET-STOPSIZE) to 2 where 1 was asked"},
      {5, {2}, "the flow control (SET-CONTROL) to XON/XOFF where none was asked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ScriptedServer server(ScriptedServer::Behaviour::kAnswer, {{c.command, c.answer}});
    const auto run = RunCommand("timeout -s KILL 30 " + cli_ + " flash --port rfc2217://" + server.Address() +
                                " --file " + firmware);
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace velmora
