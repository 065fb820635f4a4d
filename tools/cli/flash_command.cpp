// velmora-cli flash: the window's download on a terminal, for one board or
// many at once. It reads as the run goes: the options, the image loaded once,
// the ports resolved to their boards, the production run, the summary.

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "download/port_factory.h"
#include "download/port_info.h"
#include "image/firmware_loader.h"
#include "platform/platform.h"
#include "production/flash_run.h"
#include "production/record_limits.h"
#include "tools/cli/flash_command.h"
#include "tools/cli/flash_publish.h"
#include "velmora_version.h"

namespace velmora::cli {

namespace {

using production::BoardSetup;
using production::FlashDisplay;
using production::FlashRun;
using production::OutputMode;
using production::PortPresence;
using production::RunStop;

// Loads the image once for every board, sharing the file only while it is
// read.
ExitNow LoadImage(const FlashOptions& options, TransmitImage& image, ImageHeader& header, FirmwareSummary& summary) {
  FirmwareFile file;
  if (!file.Open(options.file, FileLock::kShared)) {
    PrintError("Open the file failed! " + file.LastError().Describe());
    return kExitFirmwareInvalid;
  }
  if (!LoadFirmware(file, image, header, &summary, options.verbose ? stdout : nullptr)) {
    PrintError("Invalid qor.bin! " + options.file + " is rejected: " + DescribeRejection(summary.reject) +
               " (velmora-cli inspect tells more)");
    return kExitFirmwareInvalid;
  }
  return std::nullopt;
}

// The ports to flash, each the one device it names: patterns (a by-id name,
// usb:VID:PID, a serial number) become their port, and one board under two
// names (a link and its device, the same server twice) is refused, since it
// would be flashed twice and reported done twice.
ExitNow ResolvePorts(const FlashOptions& options, PortPresence& presence, std::vector<std::string>& ports) {
  std::vector<std::pair<std::string, std::string>> boards;  // identity, the name given
  const std::vector<PortInfo> present = DescribePorts();
  for (const std::string& pattern : options.ports) {
    const PortPattern resolved = ResolvePortPattern(pattern, present);
    if (!resolved.error.empty()) {
      PrintError("flash: " + resolved.error);
      return kExitPortError;
    }
    const std::string identity = PortIdentity(resolved.path);
    const auto same = std::find_if(boards.begin(), boards.end(), [&](const auto& b) { return b.first == identity; });
    if (same != boards.end()) {
      PrintError("flash: " + same->second + " and " + pattern + " name the same board (" + resolved.path +
                 "); give each board once");
      return kExitUsage;
    }
    boards.emplace_back(identity, pattern);
    ports.push_back(resolved.path);
  }
  if (options.allPorts && !options.station) {
    for (const std::string& port : presence.UsbPorts()) {
      const std::string identity = PortIdentity(port);
      if (std::none_of(boards.begin(), boards.end(), [&](const auto& b) { return b.first == identity; })) {
        boards.emplace_back(identity, port);
        ports.push_back(port);
      }
    }
    if (ports.empty()) {
      PrintError("flash: --all found no serial ports (is the board plugged in? velmora-cli ports lists them)");
      return kExitPortError;
    }
  }
  return std::nullopt;
}

// The record's own text fields, bounded so that every record written can be
// read back by log summary (production/record_limits.h).
ExitNow CheckRecordFields(const FlashOptions& options) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"--station-name", &options.stationName}, {"--operator", &options.operatorName}, {"--label", &options.label}};
  for (const auto& [name, value] : fields) {
    if (value->size() <= production::kMaxRecordFieldBytes) continue;
    PrintError("flash: " + std::string(name) + " is " + std::to_string(value->size()) + " bytes long; the record keeps " +
               std::to_string(production::kMaxRecordFieldBytes) + " bytes at most: shorten it");
    return kExitUsage;
  }
  return std::nullopt;
}

// The files a run reads, which the record must never be: appending to the
// firmware would change it on every run, and to a settings or port list
// file would spoil it.
std::vector<std::pair<std::string, std::string>> FilesTheRunReads(const FlashOptions& options) {
  std::vector<std::pair<std::string, std::string>> files = {{options.file, "the firmware file"}};
  for (const std::string& list : options.portLists) files.emplace_back(list, "the port list");
  for (const std::string& settings : {options.configFile, std::string("velmora.toml"), UserConfigFile()}) {
    if (!settings.empty()) files.emplace_back(settings, "a configuration file");
  }
  return files;
}

// --log: the production record, opened before any port is; a record that
// cannot be kept stops the run, since no board may be flashed without one.
ExitNow OpenRecord(const FlashOptions& options, const production::FirmwareIdentity& firmware,
                   std::unique_ptr<production::ProductionRecord>& record) {
  if (options.log.empty()) return std::nullopt;
  std::string error;
  std::unique_ptr<AppendFile> file = OpenAppendFile(options.log, error);
  if (!file) {
    PrintError("flash: --log: " + error + " (no board was flashed)");
    return kExitUsage;
  }
  for (const auto& [path, what] : FilesTheRunReads(options)) {
    if (!file->IsSameFileAs(path)) continue;
    const std::string also = path == options.log ? "" : " (" + path + ")";
    PrintError("flash: --log: " + options.log + " is " + what + also +
               "; name another file for the record (no board was flashed)");
    return kExitUsage;
  }
  record = std::make_unique<production::ProductionRecord>(
      std::move(file), production::RecordContext{options.stationName, options.operatorName, options.label,
                                                 kVersion, HostName(), firmware});
  return std::nullopt;
}

OutputMode ChooseOutput(const FlashOptions& options) {
  if (options.json) return OutputMode::kJson;
  return IsTerminal(stdout) ? OutputMode::kTerminal : OutputMode::kPlain;
}

}  // namespace

int RunFlash(const Args& args) { return RunFlashCommand(args, FlashOptions(), nullptr); }

int RunFlashCommand(const Args& args, FlashOptions options, RunWatcher* watcher) {
  production::Wakeup wake;
  const InterruptSignals signals([&wake] { wake.Raise(); });  // first: later threads inherit the blocked signals
  if (const ExitNow exit = ParseFlashOptions(args, options)) return *exit;
  if (const ExitNow exit = CheckRecordFields(options)) return *exit;
  {
    BrokerAccess access;
    std::string station;
    if (const ExitNow exit = Publishing::Check(options, access, station)) return *exit;
  }

  auto image = std::make_unique<TransmitImage>();
  ImageHeader header;
  FirmwareSummary summary;
  if (const ExitNow exit = LoadImage(options, *image, header, summary)) return *exit;

  production::SystemPortPresence presence;
  std::vector<std::string> ports;
  if (const ExitNow exit = ResolvePorts(options, presence, ports)) return *exit;

  const production::FirmwareIdentity firmware = production::FirmwareIdentity::Of(options.file, summary, header);
  std::unique_ptr<production::ProductionRecord> record;
  if (const ExitNow exit = OpenRecord(options, firmware, record)) return *exit;

  // A stop while the broker is being reached ends the run before any board.
  Interrupt early;
  const auto stoppedEarly = [&signals, &early] {
    if (early.exitCode == 0) early = signals.Take();
    return early.exitCode != 0;
  };
  std::unique_ptr<Publishing> publishing;
  if (const ExitNow exit = Publishing::Start(options, firmware, stoppedEarly, publishing)) return *exit;
  if (early.exitCode != 0) return early.exitCode;
  if (watcher) {
    if (const ExitNow exit = watcher->Begin(options, firmware, wake)) return *exit;
  }
  std::unique_ptr<FlashDisplay> display = production::MakeFlashDisplay(ChooseOutput(options), firmware);
  // The bell is for a person at a terminal; in a log file it would be a stray byte.
  if (options.bell && IsTerminal(stderr)) display = production::WithBell(std::move(display));
  std::vector<FlashDisplay*> watchers;
  if (watcher) watchers.push_back(&watcher->Display());
  if (publishing) {
    publishing->SetNote([&display](const std::string& text) { display->Note(text); });
    watchers.push_back(publishing.get());
  }
  if (!watchers.empty()) display = production::WithWatchers(std::move(display), watchers);
  const production::SystemClock clock;
  BoardSetup setup;
  setup.image = image.get();
  setup.header = &header;
  setup.firmwareFile = options.file;
  setup.timeoutSeconds = options.timeoutSeconds;
  setup.retries = options.retries;
  setup.note = [&display](const std::string& text) { display->Note(text); };
  setup.clock = &clock;
  setup.beforeEach = options.beforeEach;
  setup.hookSeconds = options.hookSeconds;
  if (record) {
    // A record goes to the broker only once it is in the log, flushed.
    setup.record = [&record, watcher, &publishing](const production::AttemptRecord& attempt, std::string& error) {
      production::AttemptRecord labelled = attempt;
      if (watcher) labelled.label = watcher->LabelOf(attempt.port);
      production::WrittenRecord written;
      if (!record->Write(labelled, error, &written)) return false;
      if (publishing) publishing->Record(written);
      return true;
    };
  }

  display->Header(ports, options.station && options.allPorts);
  FlashRun run({options.wait, options.station, options.allPorts}, setup, *display, presence, wake);
  for (const std::string& port : ports) run.AddPort(port);
  if (watcher) run.SetStartGate([watcher](const std::string& port) { return watcher->MayStart(port); });
  const auto takeStop = [&signals, &display]() -> RunStop {
    if (const Interrupt stop = signals.Take(); stop.exitCode != 0) {
      return {stop.exitCode, RunStop::Kind::kSignal, stop.what};
    }
    if (display->OutputClosed()) return {kExitOutputClosed, RunStop::Kind::kOutputClosed, "standard output was closed"};
    return {};
  };
  const int exitCode = run.Run(takeStop, [&wake, &run, watcher] {
    wake.WaitUntil(std::chrono::steady_clock::now() + FlashRun::kTick);
    if (watcher) watcher->BetweenTicks(run);
  });
  display->Summary(run.Results(), ports.size() > 1 || options.station || options.allPorts);
  if (watcher) watcher->End();
  if (publishing) {
    // A stop from outside ends the run promptly: what the broker has not
    // acknowledged by then waits in the log for the next run.
    publishing->Finish([&display](const std::string& text) { display->Note(text); }, exitCode > kExitSignalBase);
  }
  return exitCode;
}

}  // namespace velmora::cli
