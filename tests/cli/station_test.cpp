// velmora-cli station against simulated boards on pseudo-terminals, read
// through its API as another program reads it (httplib's client): boards
// plugged in turn end as tiles with their verdicts and counts, a scan waits
// for the next board and goes into its record, require-scan holds a board
// until one arrives, and who may use the API.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The processes whose parent is pid, with their states ('Z': a zombie).
std::vector<std::pair<pid_t, char>> ChildrenOf(pid_t pid) {
  std::vector<std::pair<pid_t, char>> children;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    if (std::strspn(entry->d_name, "0123456789") != std::strlen(entry->d_name)) continue;
    const std::string stat = ReadAll(std::string("/proc/") + entry->d_name + "/stat");
    const auto close = stat.rfind(')');  // past the command's name, which may hold anything
    char state = 0;
    int parent = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == pid) children.emplace_back(std::atoi(entry->d_name), state);
  }
  if (proc) ::closedir(proc);
  return children;
}

// velmora-cli station in the background, its output in a file; shell runs
// first in its shell (limits, the environment).
class Station {
 public:
  Station(const std::string& options, const std::string& output, const std::string& shell = "") : output_(output) {
    const std::string command = shell + " exec timeout -s KILL 60 " + std::string(VELMORA_CLI_PATH) + " station " +
                                options + " >" + output + " 2>&1";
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
  // The program itself (timeout's child).
  pid_t ProgramPid() const {
    const auto children = ChildrenOf(pid_);
    return children.empty() ? -1 : children.front().first;
  }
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
  // Ctrl-C (or another signal); the exit status.
  int Interrupt(int signal = SIGINT) {
    const pid_t program = ProgramPid();  // timeout itself would end by a SIGTERM it passed on
    ::kill(program > 0 ? program : pid_, signal);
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

// A connection to the station on loopback; -1 when none. A non-blocking
// one returns before the station has taken it.
int Connect(int port, bool blocking = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client without the token that sends its request a byte at a time, each
// once it has looked (for a tenth of a second) whether the station answered
// or closed: a time-out per read never ends it, a deadline for the whole
// request does.
class Dribbler {
 public:
  explicit Dribbler(int port) : fd_(Connect(port)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Dribbler() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Dropped() const { return dropped_; }

 private:
  void Run() {
    const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (std::size_t i = 0; fd_ >= 0 && !stop_ && !dropped_; ++i) {
      const char byte = i < head.size() ? head[i] : 'a';
      pollfd answer{fd_, POLLIN, 0};
      if (::send(fd_, &byte, 1, MSG_NOSIGNAL) != 1 || ::poll(&answer, 1, 100) > 0) dropped_ = true;
    }
  }

  const int fd_;
  std::atomic<bool> stop_{false}, dropped_{false};
  std::thread thread_;
};

// Sends a request whose headers never end, up to limit bytes; how many went
// before the station refused it (closed or reset the connection), or
// nullopt when it took them all.
std::optional<std::size_t> HeadersSentBeforeRefusal(int port, std::size_t limit) {
  const int fd = Connect(port);
  const timeval failSafe{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &failSafe, sizeof failSafe);
  std::string chunk = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string line = "X-Filler: " + std::string(4000, 'a') + "\r\n";
  std::size_t sent = 0;
  std::optional<std::size_t> refused;
  while (sent < limit) {
    for (int i = 0; i < 16; ++i) chunk += line;
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EPIPE || errno == ECONNRESET) refused = sent;
      break;
    }
    sent += static_cast<std::size_t>(n);
    chunk.clear();
  }
  ::close(fd);
  return refused;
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

// Who may use the page and the API: the token in a Bearer header (never a
// cookie, which every other server on the host would receive too), the
// station's own Host, and for a change its own Origin; bounded bodies. The
// page's own files hold nothing of the station's and need no token.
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
      {"the page without a token", false, "/", {}, 200},
      {"the page's script without a token", false, "/station.js", {}, 200},
      {"the token as a cookie", false, "/api/state", {{"Cookie", "velmora_station_" + port + "=" + token}}, 401},
      {"the events without a token", false, "/api/events", {}, 401},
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

  // The printed address gives the page, which takes the token from it: no
  // cookie carries it to the host's other ports.
  const auto login = station.Client().Get(("/?token=" + token).c_str());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_FALSE(login->has_header("Set-Cookie")) << login->get_header_value("Set-Cookie");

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

// --slot PLACE=NAME splits at the last '=': a port's name may hold one.
TEST_F(StationTest, ASlotsPlaceMayHoldAnEqualsSign) {
  const std::string a = dir_ + "/bay=1.pty";
  Station station(Options("--port " + a + " --slot " + a + "=B1"), dir_ + "/out");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  const Json state = station.State();
  ASSERT_EQ(state["slots"].size(), 1u) << state.dump();
  EXPECT_EQ(state["slots"][0]["slot"], a);
  EXPECT_EQ(state["slots"][0]["name"], "B1");
}

TEST_F(StationTest, AListenAddressOfAnotherNetworkIsWarnedAbout) {
  Station station(Options("--port " + dir_ + "/never.pty", "0.0.0.0:0"), dir_ + "/out");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  EXPECT_NE(station.Output().find("anyone on that network with the token can stop the station"), std::string::npos)
      << station.Output();
}

// A few hundred connections that send nothing, sixteen that send a byte at
// a time and one with endless headers: the token holder still gets the
// API, a board still gets its port (with a limit of 128 descriptors, which
// the connections alone would use up if each held one), each slow request
// is dropped when its deadline passes, and the endless headers are refused
// within a bounded size.
TEST_F(StationTest, IdleSlowAndSwollenClientsStarveNeitherThePageNorTheBoards) {
  const std::string a = dir_ + "/a.pty";
  Station station(Options("--port " + a), dir_ + "/out", "ulimit -n 128;");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(Connect(station.Port(), false));
  std::vector<std::unique_ptr<Dribbler>> slow;
  for (int i = 0; i < 16; ++i) slow.push_back(std::make_unique<Dribbler>(station.Port()));

  httplib::Client client("127.0.0.1", station.Port());
  client.set_connection_timeout(20, 0);
  client.set_read_timeout(20, 0);
  const auto reply = client.Get("/api/state", station.Bearer());
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 200);

  {
    Simulator board("--link " + a + " --out " + dir_ + "/a1");
    const Json ended = station.StateWhen([&](const Json& s) {
      return SlotOf(s, a)["state"] == "done" || SlotOf(s, a)["state"] == "failed";
    });
    ASSERT_FALSE(ended.is_null()) << station.Output();
    EXPECT_EQ(SlotOf(ended, a)["state"], "done") << SlotOf(ended, a).dump();
    EXPECT_EQ(board.Finish(), 0);
  }

  bool allDropped = false;
  for (const auto deadline = std::chrono::steady_clock::now() + kBound;
       !allDropped && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    allDropped = std::all_of(slow.begin(), slow.end(), [](const auto& d) { return d->Dropped(); });
  }
  EXPECT_TRUE(allDropped) << "a client sending a byte at a time keeps its request open";

  const auto refused = HeadersSentBeforeRefusal(station.Port(), 48u << 20);
  ASSERT_TRUE(refused.has_value()) << "48 MB of headers were all taken";
  EXPECT_LT(*refused, 16u << 20);

  for (const int fd : idle) ::close(fd);
  slow.clear();
  EXPECT_EQ(station.Interrupt(), 0) << station.Output();
}

// Ctrl-C and SIGTERM end the station while a client without the token
// dribbles its request, as they do without one: with its summary.
TEST_F(StationTest, AStopEndsTheStationWhateverItsClientsDo) {
  for (const int signal : {SIGINT, SIGTERM}) {
    Station station(Options("--port " + dir_ + "/never.pty"), dir_ + "/out" + std::to_string(signal));
    ASSERT_FALSE(station.Token().empty()) << station.Output();
    Dribbler slow(station.Port());
    EXPECT_EQ(station.Interrupt(signal), 0) << strsignal(signal) << "\n" << station.Output();
    EXPECT_NE(station.Output().find("ok 0 \u00b7 failed 0 \u00b7 total 0"), std::string::npos) << station.Output();
  }
}

// The browser is handed the page through a file only its user reads: its
// command line, which every user of the machine reads, carries no secret.
// The file's code opens the page once; a wrong guess does not spend it, and
// the spent code says so. xdg-open, ended, does not stay a zombie.
TEST_F(StationTest, TheBrowserGetsAOneTimeCodeThroughAPrivateFile) {
  const std::string runtime = dir_ + "/runtime", bin = dir_ + "/bin", args = dir_ + "/xdg-open.args";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  {
    // Writes what it was handed, whole, for the test to read.
    std::ofstream script(bin + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >" << args << ".part && mv " << args << ".part " << args << "\n";
  }
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  Station station("--listen 127.0.0.1:0 --file " + firmware_ + " --port " + dir_ + "/never.pty", dir_ + "/out",
                  "export DISPLAY=:velmora XDG_RUNTIME_DIR=" + runtime + " PATH=" + bin + ":$PATH;");
  ASSERT_FALSE(station.Token().empty()) << station.Output();
  for (const auto deadline = std::chrono::steady_clock::now() + kBound;
       std::chrono::steady_clock::now() < deadline && ::access(args.c_str(), F_OK) != 0;
       std::this_thread::sleep_for(20ms)) {
  }
  std::string handed = ReadAll(args);
  ASSERT_FALSE(handed.empty()) << station.Output();
  handed.erase(handed.find_last_not_of('\n') + 1);
  EXPECT_EQ(handed.find("code="), std::string::npos) << handed;
  ASSERT_EQ(handed.rfind("file://" + runtime + "/", 0), 0u) << handed;
  const std::string page = handed.substr(7);
  struct stat info {};
  ASSERT_EQ(::stat(page.c_str(), &info), 0) << page;
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ReadAll(page);
  const std::string address = "http://127.0.0.1:" + std::to_string(station.Port()) + "/?code=";
  const auto at = text.find(address);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string code = text.substr(at + address.size(), 32);

  const auto logIn = [&](const std::string& given) {
    return station.Client().Post("/api/login", JsonText({{"code", given}}), "application/json");
  };
  const auto guess = logIn(std::string(32, '0'));
  ASSERT_TRUE(guess);
  EXPECT_EQ(guess->status, 401);
  const auto first = logIn(code);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(Json::parse(first->body)["token"], station.Token());
  const auto again = logIn(code);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
  EXPECT_NE(again->body.find("used already"), std::string::npos) << again->body;

  const pid_t program = station.ProgramPid();
  ASSERT_GT(program, 0);
  bool zombie = true;
  for (const auto deadline = std::chrono::steady_clock::now() + kBound;
       zombie && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    const auto children = ChildrenOf(program);
    zombie = std::any_of(children.begin(), children.end(), [](const auto& c) { return c.second == 'Z'; });
  }
  EXPECT_FALSE(zombie) << "xdg-open stays a zombie of the station";
  station.Interrupt();
  EXPECT_NE(::access(page.c_str(), F_OK), 0) << "the page with the code outlives the station";
}

}  // namespace
}  // namespace velmora
