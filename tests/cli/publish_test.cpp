// velmora-cli flash --publish against a real broker (mosquitto, started by
// the test with its own users and ACL): the records on the broker are the
// log's lines, in order, with their ids; nothing is lost while the broker is
// away or after the station is killed; a station the broker refuses, or a
// certificate that does not verify, stops the run before any board.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "download/json_text.h"
#include "tests/support/cli_simulator.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using testing::MqttBroker;
using testing::MqttReader;
using testing::ReadAll;
using testing::RunCommand;
using testing::Simulator;
using testing::WaitUntil;

const std::string kRecords = "factory/line3/st1/record";
const std::string kStatus = "factory/line3/st1/status";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Ids(const std::vector<std::string>& records) {
  std::vector<std::string> ids;
  for (const std::string& record : records) ids.push_back(Json::parse(record).value("id", std::string()));
  return ids;
}

// The ids in the order they first came: a repeat (at least once) keeps its
// first place.
std::vector<std::string> FirstArrivals(const std::vector<std::string>& ids) {
  std::vector<std::string> first;
  for (const std::string& id : ids) {
    if (std::find(first.begin(), first.end(), id) == first.end()) first.push_back(id);
  }
  return first;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::MosquittoPresent()) {
      GTEST_SKIP() << "mosquitto, mosquitto_sub or mosquitto_passwd is missing: scripts/install-deps.sh test "
                      "installs them";
    }
    ASSERT_TRUE(samples::WriteFile(firmware_, samples::SampleSealedFirmware()));
  }
  // flash with the station's password in the environment, as a line runs it.
  std::string Flash(const std::string& options, const std::string& password = "secret1") const {
    return "VELMORA_MQTT_PASSWORD=" + password + " timeout -s KILL 60 " + FlashItself(options);
  }
  // A station in the background, the test's signals going to velmora-cli itself; its output in out.
  pid_t StartStation(const std::string& options, const std::string& out) const {
    const std::string command = "VELMORA_MQTT_PASSWORD=secret1 exec " + FlashItself("--station " + options) + " >" +
                                out + " 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  std::string FlashItself(const std::string& options, const std::string& station = "st1") const {
    return cli_ + " flash --file " + firmware_ + " --log " + log_ + " --station-name " + station + " " + options;
  }
  std::vector<std::string> LogLines() const { return Lines(ReadAll(log_)); }

  testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
  const std::string firmware_ = dir_ + "/qor.bin";
  const std::string log_ = dir_ + "/record.jsonl";
  const std::string cli_ = VELMORA_CLI_PATH;
};

// Three boards: three records on the broker, each the log's line to the byte
// with its id; the retained status ends offline at 3/0/3; the ids the broker
// acknowledged are remembered beside the log.
TEST_F(PublishTest, ThreeBoardsThreeRecordsOnTheBrokerAsInTheLog) {
  MqttBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  MqttReader reader(broker, dir_ + "/seen");
  ASSERT_TRUE(reader.Subscribed());
  Simulator a(""), b(""), c("");
  const auto run =
      RunCommand(Flash("--publish " + broker.Url() + " --port " + a.Port() + " --port " + b.Port() + " --port " + c.Port()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(LogLines().size(), 3u);
  ASSERT_TRUE(WaitUntil([&] { return reader.On(kRecords).size() >= 3 && reader.On(kStatus).size() >= 2; }));
  EXPECT_EQ(reader.On(kRecords), LogLines());
  for (const std::string& id : Ids(LogLines())) {
    EXPECT_NE(ReadAll(log_ + ".published").find(id), std::string::npos) << "accepted, and remembered";
  }

  const Json last = Json::parse(reader.On(kStatus).back());
  EXPECT_EQ(last["state"], "offline") << "a clean end says so itself";
  EXPECT_EQ(last["station"], "st1");
  EXPECT_EQ(last["counts"], Json({{"ok", 3}, {"failed", 0}, {"total", 3}}));
  EXPECT_EQ(last["slots"].size(), 3u);
  EXPECT_EQ(last["firmware"]["sha256"], Json::parse(LogLines()[0])["firmware"]["sha256"]);
  const auto retained = RunCommand("mosquitto_sub " + broker.ReaderOptions() + " -t " + kStatus + " -C 1 -W 5");
  EXPECT_EQ(Lines(retained.output), std::vector<std::string>{reader.On(kStatus).back()}) << "retained";
}

// How the broker answers at the start decides the run: refused credentials
// stop it before any board (exit 2), a broker that is not there is a
// warning and the record waits in the log for the next run.
TEST_F(PublishTest, ARefusedStationStopsBeforeAnyBoardAnAbsentBrokerOnlyWarns) {
  MqttBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  const std::string absent = "mqtt://st1@127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/factory/line3";
  struct {
    const char* what;
    std::string url, password;
    int exitCode;
    const char* says;
    std::size_t records;
  } cases[] = {
      {"a wrong password", broker.Url(), "wrong", 2, "refused the user st1", 0},
      {"no broker there", absent, "secret1", 0, "warning: --publish: cannot reach the broker", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log_);
    std::filesystem::remove(log_ + ".published");
    Simulator board("");
    const auto run = RunCommand(Flash("--publish " + c.url + " --port " + board.Port(), c.password));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(LogLines().size(), c.records) << run.output;
    if (c.records > 0) {
      EXPECT_NE(run.output.find("the broker never answered: 1 record(s) wait; they stay in " + log_ +
                                " and the next run with --publish sends them first"),
                std::string::npos)
          << run.output;
    }
  }
}

// Settings that cannot publish safely stop the run before any board, each
// with what to change.
TEST_F(PublishTest, PublishSettingsThatDoNotFitStopBeforeAnyBoard) {
  Simulator untouched("--silent-after 0");
  const std::string url = "mqtt://st1@127.0.0.1:1883/factory/line3";
  const struct {
    std::string command;
    const char* says;
  } cases[] = {
      {cli_ + " flash --file " + firmware_ + " --publish " + url + " --port " + untouched.Port(),
       "--publish needs --log"},
      {Flash("--publish mqtt://127.0.0.1:1883/factory/line3 --port " + untouched.Port()),
       "the publish URL names no user"},
      {Flash("--publish mqtt://st1:secret1@127.0.0.1/factory/line3 --port " + untouched.Port()),
       "holds a password; give it in VELMORA_MQTT_PASSWORD"},
      {Flash("--publish " + url + " --publish-ca " + firmware_ + " --port " + untouched.Port()),
       "are for mqtts:// (TLS)"},
      {cli_ + " flash --file " + firmware_ + " --log " + log_ + " --station-name line/3 --publish " + url +
           " --port " + untouched.Port(),
       "holds '+', '#' or '/'"},
  };
  for (const auto& c : cases) {
    const auto run = RunCommand(c.command);
    EXPECT_EQ(run.exitCode, 2) << c.command << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("secret1"), std::string::npos) << "a password is never printed";
    EXPECT_TRUE(LogLines().empty());
  }
}

// The broker goes away after the first record: the boards go on, their
// records reach the log while it is away, and once it is back every record
// arrives, in the log's order, a repeat only under its own id.
TEST_F(PublishTest, RecordsWaitWhileTheBrokerIsAwayAndArriveInOrder) {
  MqttBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  MqttReader reader(broker, dir_ + "/seen");
  ASSERT_TRUE(reader.Subscribed());
  // A station watches its ports' names: links of this test's own, never a
  // /dev/pts number that another test's device may take next.
  Simulator first("--link " + dir_ + "/first.pty"), second("--link " + dir_ + "/second.pty"),
      third("--link " + dir_ + "/third.pty");
  // Boards after the first wait for the test's go (the command before each attempt).
  const std::string go = dir_ + "/go";
  const std::string hook = "test $VELMORA_PORT = " + first.Port() + " || while ! test -e " + go +
                           "; do sleep 0.02; done";
  const std::string station = dir_ + "/station.out";
  const pid_t pid = StartStation("--publish " + broker.Url() + " --before-each '" + hook + "' --port " + first.Port() +
                                     " --port " + second.Port() + " --port " + third.Port(),
                                 station);
  ASSERT_TRUE(WaitUntil([&] { return reader.On(kRecords).size() == 1; })) << ReadAll(station) << broker.Log();
  broker.Stop();
  std::ofstream(go).close();
  ASSERT_TRUE(WaitUntil([&] { return LogLines().size() == 3; })) << "the boards went on\n" << ReadAll(station);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  // Bounded by the station's back-off (1, 2, 4 ... s) on a loaded machine, not by how long it takes.
  const bool arrived =
      WaitUntil([&] { return FirstArrivals(Ids(reader.On(kRecords))).size() == 3; }, std::chrono::seconds(45));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(arrived) << ReadAll(station) << broker.Log();
  EXPECT_EQ(FirstArrivals(Ids(reader.On(kRecords))), Ids(LogLines()));
  for (const std::string& record : reader.On(kRecords)) {
    EXPECT_NE(std::find(LogLines().begin(), LogLines().end(), record), LogLines().end()) << "a repeat is the same record";
  }
  EXPECT_NE(ReadAll(station).find("is back"), std::string::npos) << ReadAll(station);
}

// Killed (SIGKILL) with a record in the log that the broker never
// acknowledged: the broker's last will marks the station offline, and the
// next start sends that record before its own.
TEST_F(PublishTest, AKilledStationsRecordIsSentByTheNextStart) {
  MqttBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  MqttReader reader(broker, dir_ + "/seen");
  ASSERT_TRUE(reader.Subscribed());
  Simulator board("--serve --link " + dir_ + "/board.pty");  // a name no other test's device takes
  const std::string go = dir_ + "/go";
  const pid_t pid = StartStation("--publish " + broker.Url() + " --before-each 'while ! test -e " + go +
                                     "; do sleep 0.02; done' --port " + board.Port(),
                                 dir_ + "/station.out");
  ASSERT_TRUE(WaitUntil([&] { return !reader.On(kStatus).empty(); })) << "online first";
  broker.Pause();  // the record reaches the log, and no acknowledgement comes back
  std::ofstream(go).close();
  ASSERT_TRUE(WaitUntil([&] { return LogLines().size() == 1; })) << ReadAll(dir_ + "/station.out");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  broker.Continue();
  ASSERT_TRUE(WaitUntil([&] {
    return !reader.On(kStatus).empty() && Json::parse(reader.On(kStatus).back())["state"] == "offline";
  })) << "the last will";
  EXPECT_TRUE(Json::parse(reader.On(kStatus).back())["counts"].is_null());
  const std::string killed = Ids(LogLines())[0];

  Simulator next("");
  const auto run = RunCommand(Flash("--publish " + broker.Url() + " --port " + next.Port()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("1 record(s) of " + log_ + " that the broker has not accepted go first"),
            std::string::npos) << run.output;
  ASSERT_TRUE(WaitUntil([&] { return FirstArrivals(Ids(reader.On(kRecords))).size() == 2; }));
  EXPECT_EQ(FirstArrivals(Ids(reader.On(kRecords))), Ids(LogLines()));
  EXPECT_EQ(Ids(LogLines())[0], killed);
}

// A TLS broker whose certificate a CA of the test's own signed: without
// --publish-ca the certificate does not verify and no board is flashed;
// with it, the record is delivered.
TEST_F(PublishTest, ATlsBrokerIsTrustedOnlyThroughItsCa) {
  MqttBroker broker(dir_, true);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  MqttReader reader(broker, dir_ + "/seen");
  ASSERT_TRUE(reader.Subscribed());
  Simulator untouched("--silent-after 0");
  const auto refused = RunCommand(Flash("--publish " + broker.Url("localhost") + " --port " + untouched.Port()));
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  EXPECT_NE(refused.output.find("its certificate does not verify against the system's certificate authorities"),
            std::string::npos) << refused.output;
  EXPECT_TRUE(LogLines().empty()) << "no board was flashed";

  Simulator board("");
  const auto run = RunCommand(
      Flash("--publish " + broker.Url("localhost") + " --publish-ca " + broker.CaFile() + " --port " + board.Port()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(WaitUntil([&] { return reader.On(kRecords).size() == 1; }));
  EXPECT_EQ(reader.On(kRecords), LogLines());
}

// velmora-cli line shows each station from its retained status, marks a
// station whose firmware differs, and prints JSON Lines with --json; the
// doctor checks the station's broker, user and password.
TEST_F(PublishTest, TheLineShowsEveryStationAndTheDoctorChecksTheBroker) {
  MqttBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  Simulator board("");
  ASSERT_EQ(RunCommand(Flash("--publish " + broker.Url() + " --port " + board.Port())).exitCode, 0);
  const std::string other = "{\"schema\":1,\"station\":\"st2\",\"state\":\"online\",\"since\":\"2026-12-18T08:00:00.000Z\","
                            "\"firmware\":{\"name\":\"qor.bin\",\"sha256\":\"" + std::string(64, 'e') + "\"},"
                            "\"counts\":{\"ok\":1,\"failed\":1,\"total\":2}}";
  ASSERT_EQ(RunCommand("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.Port()) +
                       " -u st2 -P secret2 -q 1 -r -t factory/line3/st2/status -m '" + other + "'")
                .exitCode,
            0);
  const std::string line = "VELMORA_MQTT_PASSWORD=adminpw timeout -s KILL 20 " + cli_ + " line mqtt://admin@127.0.0.1:" +
                           std::to_string(broker.Port()) + "/factory/line3 --count 2";
  const auto shown = RunCommand(line);
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  const std::string sum = Json::parse(LogLines()[0])["firmware"]["sha256"];
  EXPECT_NE(shown.output.find("st1  offline since "), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("sha256 " + sum.substr(0, 12) + "  ok 1 · failed 0 · total 1  yield 100.0%  last: " +
                              board.Port() + " ok at "),
            std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("st2  online since 2026-12-18T08:00:00.000Z  qor.bin sha256 eeeeeeeeeeee  ok 1 · "
                              "failed 1 · total 2  yield 50.0%  [different firmware]"),
            std::string::npos)
      << shown.output;

  const auto json = RunCommand(line + " --json 2>/dev/null");
  ASSERT_EQ(json.exitCode, 0) << json.output;
  std::vector<std::string> stations;
  for (const std::string& text : Lines(json.output)) {
    const Json message = Json::parse(text);
    EXPECT_EQ(message["kind"], "status");
    EXPECT_EQ(message["retained"], true);
    stations.push_back(message["message"]["station"]);
  }
  std::sort(stations.begin(), stations.end());
  EXPECT_EQ(stations, (std::vector<std::string>{"st1", "st2"}));

  const struct {
    const char* password;
    int exitCode;
    const char* says;
  } doctors[] = {
      {"secret1", 0, "ok, the broker resolved, connected, accepted the user st1 and took a message under factory/line3/st1"},
      {"wrong", 1, "problem: the broker at mqtt://127.0.0.1:" },
  };
  for (const auto& d : doctors) {
    const auto run = RunCommand("VELMORA_MQTT_PASSWORD=" + std::string(d.password) + " " + cli_ + " doctor --publish " +
                                broker.Url() + " --station-name st1");
    EXPECT_EQ(run.exitCode, d.exitCode) << run.output;
    EXPECT_NE(run.output.find(d.says), std::string::npos) << run.output;
  }
}

// With the README's ACL (a station's user is its name) and a broker that
// limits a message's size, a record the broker refuses is never counted as
// delivered: the refusal is said once with its reason, the record stays
// owed in the log, and the next run that may publish sends it. The doctor
// finds the name the ACL refuses before any run; a last will over the
// limit is said as such, not as a wrong password.
TEST_F(PublishTest, ARecordTheBrokerRefusesIsSaidOnceAndStaysOwed) {
  MqttBroker broker(dir_, false, "message_size_limit 1500\n", testing::kReadmeAcl);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  MqttReader reader(broker, dir_ + "/seen");
  ASSERT_TRUE(reader.Subscribed());
  const std::string big = " --operator " + std::string(1000, 'o');
  const struct {
    const char* what;
    std::string station, options;
    const char* says;
  } cases[] = {
      {"a station whose name is not its user", "bench7", "",
       "refused a message on factory/line3/bench7/record (Not authorized): the user st1 may not publish there"},
      {"a record over the broker's size limit", "st1", big,
       "refused a message on factory/line3/st1/record (Packet too large): it is over the broker's message size "
       "limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log_);
    std::filesystem::remove(log_ + ".published");
    Simulator a(""), b("");
    const auto run = RunCommand("VELMORA_MQTT_PASSWORD=secret1 timeout -s KILL 60 " +
                                FlashItself("--publish " + broker.Url() + " --port " + a.Port() + " --port " +
                                                b.Port() + c.options,
                                            c.station));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(LogLines().size(), 2u);
    const auto said = run.output.find(c.says);
    EXPECT_NE(said, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(c.says, said + 1), std::string::npos) << "said once:\n" << run.output;
    EXPECT_NE(run.output.find("the broker has not accepted 2 record(s) (it refused 2"), std::string::npos)
        << run.output;
    for (const std::string& id : Ids(LogLines())) {
      EXPECT_EQ(ReadAll(log_ + ".published").find(id), std::string::npos) << "never taken as delivered";
    }
  }

  // The next run that may publish (its own name, no oversized field) sends them.
  std::filesystem::remove(log_);
  std::filesystem::remove(log_ + ".published");
  Simulator first("");
  ASSERT_EQ(RunCommand(Flash("--publish " + broker.Url() + " --port " + first.Port() + big)).exitCode, 0);
  Simulator second("");
  const std::string oversized = Ids(LogLines())[0];
  // The oversized one is still refused; a record of a normal size after it is delivered.
  const auto next = RunCommand(Flash("--publish " + broker.Url() + " --port " + second.Port()));
  ASSERT_EQ(next.exitCode, 0) << next.output;
  EXPECT_NE(next.output.find("1 record(s) of " + log_ + " that the broker has not accepted go first"),
            std::string::npos) << next.output;
  ASSERT_TRUE(WaitUntil([&] { return reader.On(kRecords).size() == 1; }));
  EXPECT_EQ(Ids(reader.On(kRecords)), std::vector<std::string>{Ids(LogLines())[1]});
  EXPECT_EQ(ReadAll(log_ + ".published").find(oversized), std::string::npos);

  const struct {
    const char* station;
    int exitCode;
    const char* says;
  } doctors[] = {
      {"st1", 0, "ok, the broker resolved, connected, accepted the user st1 and took a message under factory/line3/st1"},
      {"bench7", 1, "the user st1 may not publish there"},
  };
  for (const auto& d : doctors) {
    SCOPED_TRACE(d.station);
    const auto run = RunCommand("VELMORA_MQTT_PASSWORD=secret1 " + cli_ + " doctor --publish " + broker.Url() +
                                " --station-name " + d.station);
    EXPECT_EQ(run.exitCode, d.exitCode) << run.output;
    EXPECT_NE(run.output.find(d.says), std::string::npos) << run.output;
  }
}

// A broker whose size limit is below the station's last will refuses the
// connection: the run stops before any board saying so, not blaming the
// password.
TEST_F(PublishTest, AWillOverTheBrokersLimitIsNotAWrongPassword) {
  MqttBroker broker(dir_, false, "message_size_limit 64\n");
  ASSERT_TRUE(broker.Start()) << broker.Log();
  Simulator untouched("--silent-after 0");
  const auto run = RunCommand(Flash("--publish " + broker.Url() + " --port " + untouched.Port()));
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("refused the connection as too large"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("last will"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("password"), std::string::npos) << run.output;
  EXPECT_TRUE(LogLines().empty());
}

// Two stations given one name: the second warns, and its end does not mark
// the name offline while the first still runs.
TEST_F(PublishTest, TwoStationsWithOneNameWarnAndOnesEndLeavesTheOtherOnline) {
  MqttBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  MqttReader reader(broker, dir_ + "/seen");
  ASSERT_TRUE(reader.Subscribed());
  Simulator held("");
  const std::string go = dir_ + "/go";
  const pid_t pid = StartStation("--publish " + broker.Url() + " --before-each 'while ! test -e " + go +
                                     "; do sleep 0.02; done' --port " + held.Port(),
                                 dir_ + "/station.out");
  struct Ender {  // a failed assertion leaves no station running
    pid_t pid;
    ~Ender() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{pid};
  ASSERT_TRUE(WaitUntil([&] { return !reader.On(kStatus).empty(); })) << ReadAll(dir_ + "/station.out");
  const std::string first = Json::parse(reader.On(kStatus).front()).value("instance", std::string());
  EXPECT_FALSE(first.empty()) << reader.On(kStatus).front();

  Simulator board("");
  const auto second = RunCommand(Flash("--publish " + broker.Url() + " --port " + board.Port()));
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find("another station named st1 is online"), std::string::npos) << second.output;
  const auto retained = RunCommand("mosquitto_sub " + broker.ReaderOptions() + " -t " + kStatus + " -C 1 -W 5");
  const Json left = Json::parse(Lines(retained.output).at(0));
  EXPECT_EQ(left["state"], "online") << retained.output;
  EXPECT_EQ(left["instance"], first) << "the first station's status, put back";

  std::ofstream(go).close();
  ASSERT_TRUE(WaitUntil([&] { return LogLines().size() == 2; })) << ReadAll(dir_ + "/station.out");
  ::kill(pid, SIGINT);
  ::waitpid(pid, nullptr, 0);
  ender.pid = -1;
  const auto last = RunCommand("mosquitto_sub " + broker.ReaderOptions() + " -t " + kStatus + " -C 1 -W 5");
  EXPECT_EQ(Json::parse(Lines(last.output).at(0))["state"], "offline") << "the last one's end says so\n"
                                                                         << ReadAll(dir_ + "/station.out");
}

// velmora-cli line against a broker that never answers the connection
// (its queue of connections full, so the connect hangs): Ctrl-C ends it.
TEST_F(PublishTest, TheLineTakesCtrlCWhileTheBrokerNeverAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_EQ(::listen(listener, 0), 0);
  const int port = ntohs(address.sin_port);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // takes the only place in the queue
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::string command = "VELMORA_MQTT_PASSWORD=adminpw exec " + cli_ + " line mqtt://admin@127.0.0.1:" +
                              std::to_string(port) + "/factory/line3 >" + dir_ + "/line.out 2>&1";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Its connection waits for an answer (SYN_SENT to the port).
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X ", port);
  ASSERT_TRUE(WaitUntil([&] {
    std::istringstream table(ReadAll("/proc/net/tcp"));
    for (std::string row; std::getline(table, row);) {
      std::istringstream fields(row);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if ((remote + " ").find(hex) != std::string::npos && state == "02") return true;
    }
    return false;
  }));
  ::kill(pid, SIGINT);
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(filler);
  ::close(listener);
  ASSERT_TRUE(ended) << ReadAll(dir_ + "/line.out");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(dir_ + "/line.out");
}

// The line tells the broker the largest message it takes: a message of
// megabytes is never sent to it (it would only be refused after being held).
TEST_F(PublishTest, TheLineIsNeverSentAMessageOverItsLimit) {
  MqttBroker broker(dir_);
  ASSERT_TRUE(broker.Start()) << broker.Log();
  const std::string huge = dir_ + "/huge.json";
  std::ofstream(huge) << "{\"pad\":\"" << std::string(2 * 1024 * 1024, 'x') << "\"}";
  const std::string pub = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.Port()) + " -q 1 ";
  ASSERT_EQ(RunCommand(pub + "-u st2 -P secret2 -r -t factory/line3/st2/status -f " + huge).exitCode, 0);

  const std::string out = dir_ + "/line.out";
  const std::string command = "VELMORA_MQTT_PASSWORD=adminpw exec timeout -s KILL 30 " + cli_ +
                              " line mqtt://admin@127.0.0.1:" + std::to_string(broker.Port()) +
                              "/factory/line3 --json --count 1 >" + out + " 2>&1";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Subscribed (the retained messages went first): then a message it takes.
  ASSERT_TRUE(WaitUntil([&] { return broker.Log().find(" 1 factory/line3/+/record") != std::string::npos; }))
      << broker.Log();
  const std::string small = "{\"schema\":1,\"station\":\"st2\",\"state\":\"online\"}";
  ASSERT_EQ(RunCommand(pub + "-u st2 -P secret2 -t factory/line3/st2/status -m '" + small + "'").exitCode, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(out);
  EXPECT_EQ(ReadAll(out).find("longer than"), std::string::npos) << ReadAll(out);
  EXPECT_NE(ReadAll(out).find("\"state\":\"online\""), std::string::npos) << ReadAll(out);
}

}  // namespace
}  // namespace velmora
