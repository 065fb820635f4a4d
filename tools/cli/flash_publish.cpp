/*
 * Connects a flash run to an MQTT broker and feeds it records and status. Start checks the
 * options, opens the ledger of published records for the log and waits a bounded time for the
 * broker's first answer before it hands out the object. From then on Record passes on log lines,
 * while the display calls go to the status watcher, whose texts leave through the same publisher.
 * The publisher's remarks collect in a locked list until PassNotes prints them on the run's
 * thread. Finish comes last: it sends the offline status and reports what is left.
 */
#include "tools/cli/flash_publish.h"

#include <chrono>
#include <cstdlib>

#include "platform/platform.h"
#include "production/display_text.h"
#include "production/published_ledger.h"

namespace velmora::cli {

namespace {

using std::chrono::milliseconds;

// How long the start waits for the broker's first answer, and the end for
// the last acknowledgements: a station never waits longer on a broker.
constexpr milliseconds kFirstAnswer{5000};
constexpr milliseconds kLastAcknowledgements{3000};
// Finish passes this in place of the 3000 ms when the run was stopped, so an interrupt is held up
// a tenth as long.
constexpr milliseconds kLastAcknowledgementsWhenStopped{300};

// This run's own id in its statuses: 8 random bytes in hexadecimal.
std::string InstanceId() {
  unsigned char bytes[8] = {};
  RandomBytes(bytes, sizeof bytes);
  std::string id;
  for (const unsigned char byte : bytes) {
    // High four bits first: byte 0xA3 gives "a3" and 0x05 gives "05", so the id has 16 characters
    // whatever the bytes are.
    id += "0123456789abcdef"[byte >> 4];
    id += "0123456789abcdef"[byte & 15];
  }
  return id;
}

// The returned code ends the command, while nullopt lets it go on; callers therefore print and
// leave in one return statement.
ExitNow UsageError(const std::string& command, const std::string& message) {
  PrintError(command + ": " + message);
  return kExitUsage;
}

// The first line of the password file, read as a configuration file is
// (a regular file of this user's that nobody else can change).
ExitNow ReadPasswordFile(const std::string& command, const std::string& path, std::string& password) {
  std::string text, why;
  if (!ReadConfigFile(path, text, why)) {
    return UsageError(command, "--publish-password-file: cannot read " + path + ": " + why);
  }
  // Without a line end find_first_of gives npos and the whole text is the password. "abc\r\n"
  // gives "abc"; spaces are kept, as they may belong to it.
  password = text.substr(0, text.find_first_of("\r\n"));
  if (password.empty()) return UsageError(command, "--publish-password-file: " + path + " starts with an empty line");
  return std::nullopt;
}

}  // namespace

// The password file wins over the environment variable, and an unset or empty variable means no
// password. On an error access may already be partly filled, so use it only after nullopt.
ExitNow ReadBrokerAccess(const std::string& command, const FlashOptions& options, BrokerAccess& access) {
  std::string error;
  if (!production::ParsePublishUrl(options.publish, access.url, error)) return UsageError(command, error);
  if (!options.publishPasswordFile.empty()) {
    if (const ExitNow exit = ReadPasswordFile(command, options.publishPasswordFile, access.password)) return exit;
  } else if (const char* password = std::getenv("VELMORA_MQTT_PASSWORD"); password && *password) {
    access.password = password;
  }
  // The user comes from the URL alone, so a password without one would belong to nobody. The
  // reverse passes: a user without a password is accepted.
  if (!access.password.empty() && access.url.user.empty()) {
    return UsageError(command, "a broker password is set (VELMORA_MQTT_PASSWORD or --publish-password-file) but the "
                               "publish URL names no user: give it as mqtt://USER@HOST/PREFIX");
  }
  // One TLS file is enough to refuse a plain URL. Ignoring it would let a run that was meant to be
  // encrypted go out in the clear.
  const bool tlsFiles = !options.publishCa.empty() || !options.publishCert.empty() || !options.publishKey.empty();
  if (tlsFiles && !access.url.tls) {
    return UsageError(command, "--publish-ca, --publish-cert and --publish-key are for mqtts:// (TLS); the publish "
                               "URL is mqtt://");
  }
  // Unequal means exactly one of the two was given. The CA file stands apart from this pair and
  // may come alone.
  if (options.publishCert.empty() != options.publishKey.empty()) {
    return UsageError(command, "--publish-cert and --publish-key go together: give both or neither");
  }
  access.caFile = options.publishCa;
  access.certFile = options.publishCert;
  access.keyFile = options.publishKey;
  return std::nullopt;
}

// Leaves access and station untouched when the run does not publish. Start calls it again to fill
// its own setup, so the password file is read on each call.
ExitNow Publishing::Check(const FlashOptions& options, BrokerAccess& access, std::string& station) {
  if (options.publish.empty()) return std::nullopt;
  if (!MqttAvailable()) {
    return UsageError("flash", "--publish: this build has no MQTT client (publishing needs the Linux build for "
                               "now); no board was flashed");
  }
  if (options.log.empty()) {
    return UsageError("flash", "--publish needs --log: a record is in the log before it is published, and the "
                               "log is where records wait while the broker is away");
  }
  if (const ExitNow exit = ReadBrokerAccess("flash", options, access)) return exit;
  station = options.stationName.empty() ? HostName() : options.stationName;
  // A host name taken as the default passes the same test as a name given by option, so it can be
  // refused here too.
  if (const std::string problem = production::TopicLevelProblem(station); !problem.empty()) {
    return UsageError("flash", "--publish: the station's name '" + production::ShownText(station) +
                                   "' is its topic level, and it " + problem + ": give another with --station-name");
  }
  return std::nullopt;
}

// Sets publishing only on success with a publish URL. A run that does not publish also gets
// nullopt, so the caller must look at the pointer to tell the two apart.
ExitNow Publishing::Start(const FlashOptions& options, const production::FirmwareIdentity& firmware,
                          const std::function<bool()>& stopped, std::unique_ptr<Publishing>& publishing) {
  if (options.publish.empty()) return std::nullopt;
  Publisher::Setup setup;
  if (const ExitNow exit = Check(options, setup.access, setup.station)) return exit;

  std::unique_ptr<Publishing> made(new Publishing());
  made->log_ = options.log;
  // Shared with the publisher's thread, which alone uses it once it runs.
  auto ledger = std::make_shared<production::PublishedLedger>();
  std::string error;
  std::vector<std::string> ledgerNotes;
  if (!ledger->Open(options.log, ledgerNotes, error)) {
    return UsageError("flash", "--publish: " + error + " (no board was flashed)");
  }
  for (const std::string& line : ledgerNotes) PrintError("publish: " + line);
  // Counted now because the ledger belongs to the publisher's thread once that runs; the message
  // further down uses this copy.
  const std::size_t unsent = ledger->OwedAtStart();
  setup.owedCount = unsent;
  // Captures the shared list and not the object, so a thread that outlives the object still writes
  // to live memory. Past 100 unread lines new ones are dropped.
  setup.note = [notes = made->notes_](const std::string& text) {
    const std::lock_guard<std::mutex> lock(notes->mutex);
    if (notes->lines.size() < 100) notes->lines.push_back(text);  // bounded while nobody reads them
  };
  // Runs on the publisher's thread, so the ledger's remarks take the locked list too instead of
  // being printed here.
  setup.owed = [ledger, note = setup.note](std::size_t n) {
    std::vector<std::string> lines;
    std::vector<production::OutboxRecord> records = ledger->NextOwed(n, lines);
    for (const std::string& line : lines) note("publish: " + line);
    return records;
  };
  setup.remember = [ledger](const std::string& id) { ledger->Add(id); };
  setup.instance = InstanceId();
  // Built before the publisher because its will must be in the setup. The callback uses
  // publisher_, which is still null here, so no status may go out until Publisher::Start below has
  // returned. The raw pointer holds because the object owns the watcher.
  made->status_ = std::make_unique<production::StatusWatcher>(
      setup.station, firmware, made->clock_,
      [raw = made.get()](const std::string& status) { raw->publisher_->Status(status); }, setup.instance);
  setup.will = made->status_->Will();

  BrokerCheck first;
  made->publisher_ = Publisher::Start(std::move(setup), kFirstAnswer, stopped, first);
  using K = BrokerCheck::Kind;
  // These answers end the run before a board is touched, as does a missing publisher. Any other
  // kind but kOk only warns below, and the records wait in the log.
  if (first.kind == K::kRefused || first.kind == K::kCertificate || first.kind == K::kFailed ||
      first.kind == K::kNoClient || !made->publisher_) {
    PrintError("flash: --publish: " + first.text + " (no board was flashed)");
    return kExitUsage;
  }
  // The publisher's own remarks about the first attempt come later, through the run.
  { const std::lock_guard<std::mutex> lock(made->notes_->mutex); made->notes_->lines.clear(); }
  if (first.kind != K::kOk) {
    PrintError("warning: --publish: " + first.text + "; the run goes on, records wait in " + options.log +
               " and are sent once the broker is reached");
  }
  if (unsent > 0) {
    PrintError("publish: " + std::to_string(unsent) + " record(s) of " + options.log +
               " that the broker has not accepted go first");
  }
  publishing = std::move(made);
  return std::nullopt;
}

void Publishing::Record(const production::WrittenRecord& record) { publisher_->Record({record.id, record.line}); }

void Publishing::PassNotes() {
  std::vector<std::string> lines;
  {
    const std::lock_guard<std::mutex> lock(notes_->mutex);
    // Swapping empties the shared list and keeps the lock short: the publisher's thread never
    // waits for the printing.
    lines.swap(notes_->lines);
  }
  for (const std::string& line : lines) {
    if (runNote_) runNote_(line); else PrintError(line);
  }
}

void Publishing::Header(const std::vector<std::string>& ports, bool everyNewPort) {
  status_->Header(ports, everyNewPort);
}
void Publishing::BoardStarted(const std::string& port) { status_->BoardStarted(port); }
void Publishing::BoardRunning(const std::string& port) { status_->BoardRunning(port); }
void Publishing::Tick(const std::vector<production::RunningBoard>& boards) {
  status_->Tick(boards);
  PassNotes();
}
void Publishing::BoardEnded(const production::BoardResult& result) {
  status_->BoardEnded(result);
  PassNotes();
}

void Publishing::Finish(const std::function<void(const std::string&)>& note, bool stopped) {
  const Publisher::Left left =
      publisher_->Finish(status_->Offline(), stopped ? kLastAcknowledgementsWhenStopped : kLastAcknowledgements);
  // Set before PassNotes so that remarks made during the finish go to this note. They also come
  // out ahead of the count below, whose "as said above" relies on that order.
  runNote_ = note;
  PassNotes();
  if (left.waiting == 0) return;
  const std::string count = std::to_string(left.waiting) + " record(s)";
  const std::string next = " stay in " + log_ + " and the next run with --publish sends them first";
  // Tested first, since a refusal count means nothing without contact. With 3 waiting and 1
  // refused after contact, the note says 3 are not accepted and 1 of them was refused.
  if (!left.reached) {
    note("publish: the broker never answered: " + count + " wait; they" + next);
  } else if (left.refused > 0) {
    note("publish: the broker has not accepted " + count + " (it refused " + std::to_string(left.refused) +
         ", as said above); they" + next);
  } else {
    note("publish: the broker has not acknowledged " + count + " yet; they" + next);
  }
}

}  // namespace velmora::cli
