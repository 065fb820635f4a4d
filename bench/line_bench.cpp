// The line's broker under load: STATIONS simulated stations, each with the
// publisher flash --publish uses (its own connection, thread and outbox),
// publish RECORDS records in all into one mosquitto on this machine, and one
// subscriber reads them back. Prints the delivery latency (from the hand-over
// on the station's side to the subscriber's receipt, one clock) and how many
// were lost; then the wall time of a paced transfer with and without
// --publish. Prints figures; asserts nothing.
// Usage: velmora-line-bench CLI [STATIONS] [RECORDS]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "production/production_record.h"
#include "production/published_ledger.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"
#include "tools/cli/mqtt_client.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// A broker without users, its queues wide enough that only a fault could lose a message.
pid_t StartBroker(const std::string& dir, int port) {
  // The temporary stream is destroyed at the end of this statement, so the configuration is on
  // disk before the child reads it. In mosquitto a limit of 0 means no limit. Started as root,
  // mosquitto would switch to another account, so "user root" keeps it able to read the private
  // directory.
  std::ofstream(dir + "/bench.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                     << "persistence false\nmax_queued_messages 0\nmax_inflight_messages 0\n"
                                     << (::getuid() == 0 ? "user root\n" : "");
  const pid_t pid = ::fork();
  // execl returns only when it failed; _exit then ends the child without running the parent's exit
  // handlers or flushing its copied stdio buffers.
  if (pid == 0) {
    ::execl(testing::MosquittoPath().c_str(), "mosquitto", "-c", (dir + "/bench.conf").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  testing::WaitUntil([port] { return testing::Accepts(port); });
  return pid;
}

// A record as a station writes it, about as long as a real one.
std::string RecordLine(const std::string& station, int number, const std::string& id, long long handedNs) {
  production::RecordContext context{station, "ann", "batch 7", "1.0", "bench-host", {}};
  context.firmware.name = "qor.bin";
  context.firmware.sha256 = std::string(64, 'a');
  // The port suffix cycles through 0 to 7: record 9 gets port1.
  production::AttemptRecord attempt{"/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port" + std::to_string(number % 8),
                                    1, true, "ok", "", 32768, 2.9, {}};
  Json record = production::ProductionRecord::Record(context, attempt, production::ProductionRecord::UtcNow(), id);
  // A steady_clock reading, comparable with the subscriber's only because both are threads of this
  // process.
  record["bench_handed_ns"] = handedNs;
  return JsonText(record);
}

// Takes a copy because it sorts. The index is truncated, not interpolated: of 200 values, share
// 0.99 gives 0.99 * 199 = 197.01, so element 197; share 1.0 gives the maximum. No values give 0.
double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// latenciesMs has one entry per distinct record; further deliveries of the same id count only in
// repeats. seconds runs from the first hand-over until every record was seen or the wait gave up.
struct LoadResult {
  std::vector<double> latenciesMs;
  std::size_t lost = 0, repeats = 0;
  double seconds = 0;
};

// stations publishers, records in all, each station handing one every
// interval (0: all at once).
LoadResult Load(int port, const std::string& dir, int stations, int records, std::chrono::microseconds interval) {
  // Guards seen and latencies: the subscriber thread fills them while this thread polls seen for
  // completion.
  std::mutex mutex;
  std::map<std::string, int> seen;  // id -> times
  std::vector<double> latencies;
  std::atomic<bool> stop{false};
  cli::BrokerAccess access;
  std::string error;
  production::ParsePublishUrl("mqtt://127.0.0.1:" + std::to_string(port) + "/bench", access.url, error);
  std::thread subscriber([&] {
    cli::Subscribe(access, {"bench/+/record"},
                   [&](const cli::MqttMessage& message) {
                     const auto now = Clock::now().time_since_epoch();
                     const Json record = Json::parse(message.payload);
                     const long long handed = record["bench_handed_ns"];
                     const std::lock_guard<std::mutex> lock(mutex);
                     // The count is raised on every receipt, but only the first one yields a
                     // latency, so a redelivery cannot distort the percentiles.
                     if (seen[record["id"]]++ == 0) {
                       latencies.push_back(static_cast<double>(
                                               std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() -
                                               handed) / 1e6);
                     }
                   },
                   [&] { return stop.load(); }, 64 * 1024);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the subscription is in place

  std::vector<std::unique_ptr<cli::Publisher>> publishers;
  std::vector<std::shared_ptr<production::PublishedLedger>> acknowledged;
  for (int s = 0; s < stations; ++s) {
    const std::string log = dir + "/station" + std::to_string(s) + ".jsonl";
    auto file = std::make_shared<production::PublishedLedger>();
    std::vector<std::string> notes;
    file->Open(log, notes, error);
    acknowledged.push_back(file);
    cli::Publisher::Setup setup;
    setup.access = access;
    setup.station = "st" + std::to_string(s);
    setup.will = "{\"state\":\"offline\"}";
    // The callback holds its own reference to the ledger, so the ledger lives as long as the
    // callback may be called.
    setup.remember = [file](const std::string& id) { file->Add(id); };
    cli::BrokerCheck first;
    publishers.push_back(cli::Publisher::Start(std::move(setup), std::chrono::seconds(5), nullptr, first));
  }
  // Taken once the publishers have been started, so connecting is not part of the measured time.
  const auto started = Clock::now();
  std::vector<std::thread> runs;
  // Integer division: 10000 records over 50 stations is 200 each, while 100 over 30 is 3 each, 90
  // in all. The total awaited below is computed from this share, so a dropped remainder does not
  // count as lost.
  const int each = records / stations;
  for (int s = 0; s < stations; ++s) {
    runs.emplace_back([&, s] {
      // Spreads the first records over one interval: with 25 ms and 50 stations, station 1 starts
      // 0.5 ms late and station 49 starts 24.5 ms late. For the burst the offset is 0.
      auto next = Clock::now() + interval * s / stations;  // stations out of step, as on a line
      for (int r = 0; r < each; ++r) {
        if (interval.count() > 0) std::this_thread::sleep_until(next);
        // Deadlines advance by a fixed step rather than from the current time, so a slow hand-over
        // does not lower the rate; a late station catches up without sleeping.
        next += interval;
        // Stamped before the record is built, so the latency includes making the id and the JSON
        // text.
        const long long handed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        const std::string id = production::NewRecordId();
        publishers[static_cast<std::size_t>(s)]->Record({id, RecordLine("st" + std::to_string(s), r, id, handed)});
      }
    });
  }
  for (std::thread& run : runs) run.join();
  const auto all = static_cast<std::size_t>(each * stations);
  // Joined stations have only handed their records over; this waits for the receipts. Distinct ids
  // are compared, so repeats cannot stand in for missing records.
  testing::WaitUntil([&] {
    const std::lock_guard<std::mutex> lock(mutex);
    return seen.size() >= all;
  }, std::chrono::seconds(60));
  LoadResult result;
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // The subscriber still runs while the publishers finish, so a record delivered this late still
  // reduces the lost count. It is stopped and joined afterwards, and from then on seen and
  // latencies need no lock.
  for (auto& publisher : publishers) publisher->Finish("{\"state\":\"offline\"}", std::chrono::seconds(5));
  stop = true;
  subscriber.join();
  result.latenciesMs = latencies;
  result.lost = all - seen.size();
  for (const auto& [id, times] : seen) result.repeats += static_cast<std::size_t>(times - 1);
  return result;
}

// Wall seconds of one paced flash of a 32 KiB image, with or without --publish.
double PacedFlash(const std::string& cli, const std::string& dir, const std::string& publish) {
  std::FILE* device = ::popen((cli + " simulate --baud 115200 2>/dev/null").c_str(), "r");
  char line[256] = {};
  std::fgets(line, sizeof line, device);
  // The simulator's first output line is the port to flash. The buffer starts zeroed, so a failed
  // read gives an empty name.
  const std::string port(line, std::strcspn(line, "\n"));
  // Starts after the simulator has announced its port; the time covers the whole CLI process,
  // including its start-up.
  const auto started = Clock::now();
  const std::string command = cli + " flash --file " + dir + "/paced.bin --log " + dir + "/paced.jsonl --station-name paced --port " +
                              port + (publish.empty() ? "" : " --publish " + publish) + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ::pclose(device);
  // A failed flash is reported as -1, which sorts below every real time.
  return status == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !testing::MosquittoPresent()) {
    std::fprintf(stderr, "usage: velmora-line-bench CLI [STATIONS] [RECORDS] (needs mosquitto: "
                         "scripts/install-deps.sh test)\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string cli = argv[1];
  const int stations = argc > 2 ? std::atoi(argv[2]) : 50;
  const int records = argc > 3 ? std::atoi(argv[3]) : 10000;
  testing::TempDir temp;
  const std::string dir = temp.Path();
  const int port = testing::FreeLoopbackPort();
  const pid_t broker = StartBroker(dir, port);

  std::printf("## %d stations, %d records into one broker on this machine\n", stations, records);
  std::printf("| load | records/s handed | seconds | latency median ms | p99 ms | max ms | lost | repeats |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  const struct {
    const char* name;
    std::chrono::microseconds interval;
  } loads[] = {
      {"paced: each station a record every 25 ms", std::chrono::microseconds(25000)},
      {"burst: every record at once", std::chrono::microseconds(0)},
  };
  for (const auto& load : loads) {
    // Both loads use the same station names, so the second would otherwise open the ledgers of the
    // first.
    std::filesystem::remove_all(dir + "/load");
    std::filesystem::create_directories(dir + "/load");
    // With the defaults the paced load offers 50 records per 25 ms, or 2000 a second, and lasts
    // about 5 seconds.
    const LoadResult result = Load(port, dir + "/load", stations, records, load.interval);
    std::printf("| %s | %.0f | %.2f | %.2f | %.2f | %.2f | %zu | %zu |\n", load.name,
                static_cast<double>(records) / result.seconds, result.seconds, Percentile(result.latenciesMs, 0.5),
                Percentile(result.latenciesMs, 0.99), Percentile(result.latenciesMs, 1.0), result.lost,
                result.repeats);
    // Shows each row as soon as its load ends, even when the output goes to a pipe.
    std::fflush(stdout);
  }

  std::system((cli + " sample " + dir + "/paced.bin --sealed --size 32768 >/dev/null").c_str());
  const std::string publish = "mqtt://127.0.0.1:" + std::to_string(port) + "/bench";
  std::vector<double> without, with;
  // The two variants alternate, so a slow change in the machine's load falls on both alike.
  for (int i = 0; i < 5; ++i) {
    without.push_back(PacedFlash(cli, dir, ""));
    with.push_back(PacedFlash(cli, dir, publish));
  }
  const double plain = Percentile(without, 0.5), published = Percentile(with, 0.5);
  std::printf("\n## A paced transfer (32 KiB at 115200 bit/s), median of 5\n");
  std::printf("| flash | wall s |\n|---|---|\n| without --publish | %.3f |\n| with --publish | %.3f |\n", plain,
              published);
  // Above 1 means publishing made the flash slower: 3.03 s against 3.00 s prints 1.0100.
  std::printf("| ratio | %.4f |\n", published / plain);
  ::kill(broker, SIGTERM);
  ::waitpid(broker, nullptr, 0);
  return 0;
}
