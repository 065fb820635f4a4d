// velmora-cli station against simulated boards on pseudo-terminals, read
// through its API as another program reads it (httplib's client): boards
// plugged in turn end as tiles with their verdicts and counts, a scan waits
// for the next board and goes into its record, require-scan holds a board
// until one arrives, and who may use the API.

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "download/json_text.h"
#include "tests/support/cli_simulator.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ReadAll;
using testing::Simulator;

constexpr auto kBound = 30s;  // what a step may take before the test gives up on it

// velmora-cli station in the background, its output in a file.
class Station {
 public:
  Station(const std::string& options, const std::string& output) : output_(output) {
    const std::string command = "exec timeout -s KILL 60 " + std::string(VELMORA_CLI_PATH) + " station " + options +
                                " >" + output + " 2>&1";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The page's address, printed once the server listens.
    for (const auto deadline = std::chrono::steady_clock::now() + kBound;
         std::chrono::steady_clock::now() < deadline && token_.empty(); std::this_thread::sleep_for(10ms)) {
      const std::string text = ReadAll(output_);
      const auto at = text.find("station page: http://127.0.0.1:");
      const auto end = text.find('\n', at);
      if (at == std::string::npos || end == std::string::npos) continue;
      const std::string url = text.substr(at + 14, end - at - 14);
      port_ = std::stoi(url.substr(17));
      token_ = url.substr(url.find("token=") + 6);
    }
  }
  ~Station() {
    if (pid_ > 0) Interrupt();
  }

  int Port() const { return port_; }
  const std::string& Token() const { return token_; }
  std::string Output() const { return ReadAll(output_); }
  // Whether the output comes to hold text within the bound.
  bool OutputWhen(const std::string& text) const {
    for (const auto deadline = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
      if (Output().find(text) != std::string::npos) return true;
    }
    return false;
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    return client;
  }
  httplib::Headers Bearer() const { return {{"Authorization", "Bearer " + token_}}; }
  Json State() const {
    const auto reply = Client().Get("/api/state", Bearer());
    if (!reply || reply->status != 200) return nullptr;
    return Json::parse(reply->body);
  }
  // The state once ready says so; null when it never does.
  Json StateWhen(const std::function<bool(const Json&)>& ready) const {
    for (const auto deadline = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
      const Json state = State();
      if (!state.is_null() && ready(state)) return state;
    }
    return nullptr;
  }
  int Post(const std::string& path, const Json& body) const {
    const auto reply = Client().Post(path.c_str(), Bearer(), JsonText(body), "application/json");
    return reply ? reply->status : -1;
  }
  // Ctrl-C; the exit status.
  int Interrupt() {
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  const std::string output_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

Json SlotOf(const Json& state, const std::string& slot) {
  for (const Json& s : state["slots"]) {
    if (s["slot"] == slot) return s;
  }
  return nullptr;
}

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(samples::WriteFile(firmware_, samples::SampleSealedFirmware())); }
  std::string Options(const std::string& more, const std::string& listen = "127.0.0.1:0") const {
    return "--no-browser --listen " + listen + " --file " + firmware_ + " " + more;
  }

  testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
  const std::string firmware_ = dir_ + "/qor.bin";
};

// Boards plugged in turn: each slot's tile ends with its board's verdict,
// a scan goes to the next board (tile and record), one that does not match
// is shown and never used, and Ctrl-C ends the station with its summary.
TEST_F(StationTest, BoardsPluggedInTurnEndAsTilesAndCounts) {
  const std::string a = dir_ + "/a.pty", b = dir_ + "/b.pty", log = dir_ + "/record.jsonl";
  Station station(Options("--port " + a + " --port " + b + " --log " + log +
                          " --scan-pattern 'SN-[0-9]+' --slot " + b + "=B --station-name bench"),
                  dir_ + "/out");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  // The page listens before the run has set up its slots: the state is read once both are there.
  const Json first = station.StateWhen([](const Json& s) { return s["slots"].size() == 2; });
  ASSERT_FALSE(first.is_null()) << "never two slots\n" << station.Output();
  EXPECT_EQ(first["schema"], 1);
  EXPECT_EQ(first["station"], "bench");
  ASSERT_EQ(first["slots"].size(), 2u);
  EXPECT_EQ(first["slots"][0]["slot"], b);  // the [slots] order first
  EXPECT_EQ(first["slots"][0]["name"], "B");
  EXPECT_EQ(first["slots"][1]["state"], "waiting");

  EXPECT_EQ(station.Post("/api/scan", {{"text", "label 7"}}), 200);
  EXPECT_EQ(station.State()["rejected_scan"], "label 7");
  EXPECT_EQ(station.Post("/api/scan", {{"text", "SN-0042"}}), 200);
  EXPECT_EQ(station.State()["scan_waiting"], "SN-0042");
  {
    Simulator board("--link " + a + " --out " + dir_ + "/a1");
    const Json done = station.StateWhen([&](const Json& s) { return SlotOf(s, a)["state"] == "done"; });
    ASSERT_FALSE(done.is_null()) << station.Output();
    EXPECT_EQ(SlotOf(done, a)["label"], "SN-0042");
    EXPECT_EQ(SlotOf(done, a)["percent"], 100);
    EXPECT_TRUE(done["scan_waiting"].is_null());
    EXPECT_EQ(board.Finish(), 0);
  }
  {
    Simulator board("--link " + b + " --hangup-after 3");
    const Json failed = station.StateWhen([&](const Json& s) { return SlotOf(s, b)["state"] == "failed"; });
    ASSERT_FALSE(failed.is_null()) << station.Output();
    EXPECT_EQ(SlotOf(failed, b)["reason"], "lost");
    EXPECT_EQ(SlotOf(failed, b)["advice"], "retry");
    EXPECT_EQ(SlotOf(failed, a)["state"], "done");  // the last verdict stays
    board.Finish();
    ASSERT_TRUE(station.OutputWhen(b + ": unplugged")) << station.Output();
  }
  {
    // The next board in that slot is flashed.
    Simulator board("--link " + b + " --out " + dir_ + "/b2");
    // The tile shows its verdict a moment before the counts take it in: the state is read once both have.
    const Json done = station.StateWhen(
        [&](const Json& s) { return SlotOf(s, b)["state"] == "done" && s["counts"]["total"] == 3; });
    ASSERT_FALSE(done.is_null()) << station.Output();
    EXPECT_EQ(done["counts"], (Json{{"ok", 2}, {"failed", 1}, {"total", 3}}));
    EXPECT_EQ(SlotOf(done, b)["label"], "");
    EXPECT_EQ(board.Finish(), 0);
  }
  EXPECT_EQ(station.Interrupt(), 3);  // as flash --station: the first failed board's code
  EXPECT_NE(station.Output().find("ok 2 \u00b7 failed 1 \u00b7 total 3"), std::string::npos) << station.Output();
  const std::string records = ReadAll(log);
  EXPECT_NE(records.find("\"label\":\"SN-0042\""), std::string::npos) << records;
  EXPECT_EQ(records.find("label 7"), std::string::npos) << records;
}

TEST_F(StationTest, RequireScanHoldsABoardUntilAScanArrives) {
  const std::string a = dir_ + "/a.pty";
  Station station(Options("--port " + a + " --require-scan"), dir_ + "/out");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  Simulator board("--link " + a + " --out " + dir_ + "/a1");
  const Json held = station.StateWhen([&](const Json& s) { return SlotOf(s, a)["state"] == "held"; });
  ASSERT_FALSE(held.is_null()) << station.Output();
  EXPECT_EQ(SlotOf(held, a)["message"], "scan its serial");
  EXPECT_EQ(station.Post("/api/scan", {{"text", "board-1"}}), 200);
  const Json done = station.StateWhen([&](const Json& s) { return SlotOf(s, a)["state"] == "done"; });
  ASSERT_FALSE(done.is_null()) << station.Output();
  EXPECT_EQ(SlotOf(done, a)["label"], "board-1");
  EXPECT_EQ(board.Finish(), 0);
}

// Who may use the page and the API: the token (a Bearer header, or the
// cookie the printed address sets), the station's own Host, and for a
// change its own Origin; bounded bodies.
TEST_F(StationTest, OnlyTheStationsOwnPagesAndProgramsWithTheTokenGetIn) {
  Station station(Options("--port " + dir_ + "/never.pty"), dir_ + "/out");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  const std::string port = std::to_string(station.Port()), token = station.Token();
  const std::string self = "127.0.0.1:" + port;
  const httplib::Headers bearer = station.Bearer();
  const auto with = [&](httplib::Headers headers, const httplib::Headers& more) {
    headers.insert(more.begin(), more.end());
    return headers;
  };
  const struct {
    const char* what;
    bool post;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", false, "/api/state", {}, 401},
      {"a wrong token", false, "/api/state", {{"Authorization", "Bearer " + std::string(token.size(), '0')}}, 401},
      {"the token", false, "/api/state", bearer, 200},
      {"the page without a token", false, "/", {}, 401},
      {"the page", false, "/", bearer, 200},
      {"a loopback name", false, "/api/state", with(bearer, {{"Host", "localhost:" + port}}), 200},
      {"a foreign Host", false, "/api/state", with(bearer, {{"Host", "rebound.example:" + port}}), 403},
      {"another port", false, "/api/state", with(bearer, {{"Host", "127.0.0.1:1"}}), 403},
      {"a foreign Origin", true, "/api/resume", with(bearer, {{"Origin", "http://evil.example"}}), 403},
      {"its own Origin", true, "/api/resume", with(bearer, {{"Origin", "http://" + self}}), 200},
      {"a change without a token", true, "/api/stop", {}, 401},
      {"no such file", false, "/etc/passwd", bearer, 404},
  };
  for (const auto& c : cases) {
    httplib::Client client = station.Client();
    const auto reply = c.post ? client.Post(c.path.c_str(), c.headers, "{}", "application/json")
                              : client.Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
  }

  // The printed address sets the cookie (this site's only) and leaves the address bar.
  const auto login = station.Client().Get(("/?token=" + token).c_str());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  const std::string cookie = login->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  const auto byCookie = station.Client().Get("/api/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(byCookie);
  EXPECT_EQ(byCookie->status, 200);
  EXPECT_EQ(station.Client().Get("/?token=0")->status, 401);

  const auto large = station.Client().Post("/api/scan", bearer, std::string(65 * 1024, ' '), "application/json");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(station.Post("/api/scan", Json::array()), 400);

  // Stop all holds the station until Resume.
  EXPECT_EQ(station.Post("/api/stop", Json::object()), 200);
  EXPECT_TRUE(station.State()["stopped"].get<bool>());
  EXPECT_EQ(station.Post("/api/resume", Json::object()), 200);
  EXPECT_FALSE(station.State()["stopped"].get<bool>());

  // The event stream's first event is the state.
  std::string events;
  station.Client().Get("/api/events", bearer, [&](const char* data, std::size_t length) {
    events.append(data, length);
    return events.find("\n\n") == std::string::npos;
  });
  ASSERT_EQ(events.rfind("data: {\"schema\":1,", 0), 0u) << events;

  // A second station on the same port: a clear error before any port is opened.
  const auto second = testing::RunCommand("timeout -s KILL 20 " + std::string(VELMORA_CLI_PATH) + " station --no-browser --listen " + self +
                                          " --file " + firmware_ + " --port " + dir_ + "/other.pty");
  EXPECT_EQ(second.exitCode, 2) << second.output;
  EXPECT_NE(second.output.find("cannot listen on " + self), std::string::npos) << second.output;
}

// One configuration file serves the station and flash: its [slots] table
// orders the tiles, and flash leaves the station's keys alone (but refuses
// them on its own command line).
TEST_F(StationTest, AConfigurationFileNamesTheSlotsInOrder) {
  const std::string config = dir_ + "/velmora.toml", a = dir_ + "/a.pty";
  {
    std::FILE* out = std::fopen(config.c_str(), "w");
    std::fprintf(out, "port = \"%s\"\nalarm-after = 2\nscan-pattern = \"SN-.*\"\n[slots]\n\"1-1.3\" = \"A1\"\n"
                      "\"1-1.2\" = \"A2\"\n", a.c_str());
    std::fclose(out);
    ::chmod(config.c_str(), 0600);
  }
  Station station(Options("--config " + config), dir_ + "/out");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  const Json state = station.StateWhen([](const Json& s) { return s["slots"].size() == 3; });
  ASSERT_FALSE(state.is_null()) << "never three slots\n" << station.Output();
  EXPECT_EQ(state["slots"][0]["name"], "A1");
  EXPECT_EQ(state["slots"][1]["name"], "A2");
  EXPECT_EQ(state["slots"][2]["slot"], a);

  const auto flash = testing::RunCommand("timeout -s KILL 20 " + std::string(VELMORA_CLI_PATH) + " config --config " +
                                         config);
  EXPECT_EQ(flash.exitCode, 0) << flash.output;
  EXPECT_NE(flash.output.find("1-1.3=A1, 1-1.2=A2"), std::string::npos) << flash.output;
  const auto refused = testing::RunCommand(std::string(VELMORA_CLI_PATH) + " flash --listen 0.0.0.0:1 --port " + a);
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  EXPECT_NE(refused.output.find("--listen is an option of velmora-cli station"), std::string::npos) << refused.output;
}

TEST_F(StationTest, AListenAddressOfAnotherNetworkIsWarnedAbout) {
  Station station(Options("--port " + dir_ + "/never.pty", "0.0.0.0:0"), dir_ + "/out");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  EXPECT_NE(station.Output().find("anyone on that network with the token can stop the station"), std::string::npos)
      << station.Output();
}

}  // namespace
}  // namespace velmora
