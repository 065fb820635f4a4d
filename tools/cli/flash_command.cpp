// velmora-cli flash: the window's download on a terminal, for one board or
// many at once. Each board has its own download control and reader thread;
// the main thread starts them, watches them a few times a second, shows
// their progress and ends the run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "download/port_factory.h"
#include "download/port_info.h"
#include "download/port_table.h"
#include "image/firmware_loader.h"
#include "tools/cli/board.h"
#include "tools/cli/commands.h"
#include "tools/cli/flash_display.h"
#include "tools/cli/flash_options.h"
#include "tools/cli/interrupt_signals.h"

namespace velmora::cli {

namespace {

constexpr auto kTick = std::chrono::milliseconds(250);
constexpr int kExitOutputClosed = kExitSignalBase + 13;  // as SIGPIPE would end it

// Loads the image once for every board, sharing the file only while it is
// read; exit code or -1 when loaded.
int LoadImage(const FlashOptions& options, TransmitImage& image, ImageHeader& header) {
  FirmwareFile file;
  if (!file.Open(options.file, FileLock::kShared)) {
    PrintError("Open the file failed! " + file.LastError().Describe());
    return kExitFirmwareInvalid;
  }
  FirmwareSummary summary;
  if (!LoadFirmware(file, image, header, &summary, options.verbose ? stdout : nullptr)) {
    PrintError("Invalid qor.bin! " + options.file + " is rejected: " + DescribeRejection(summary.reject) +
               " (velmora-cli inspect tells more)");
    return kExitFirmwareInvalid;
  }
  return -1;
}

// Whether a board is there to flash: a network port always is (its server
// answers or not); a device is once its path exists or the port table lists it.
bool PortPresent(const std::string& name) {
  std::error_code error;
  if (IsNetworkPortName(name) || std::filesystem::exists(name, error)) return true;
  const auto table = BuildPortTable();
  return std::find(table.begin(), table.end(), name) != table.end();
}

// The USB and ACM ports of the port table: what --all flashes. A UART (a
// motherboard's COM port, often a console) is flashed only when named.
std::vector<std::string> UsbPorts() {
  std::vector<std::string> paths;
  for (const PortInfo& port : DescribePorts()) {
    if (!port.vid.empty()) paths.push_back(port.path);
  }
  return paths;
}

// The ports to flash, each the one device it names: patterns (a by-id name,
// usb:VID:PID, a serial number) become their port, and one board under two
// names (a link and its device, the same server twice) is refused, since it
// would be flashed twice and reported done twice. Exit code or -1.
int ResolvePorts(const FlashOptions& options, std::vector<std::string>& ports) {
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
    for (const std::string& port : UsbPorts()) {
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
  return -1;
}

// One port of the run and the board on it, if any.
struct Slot {
  enum State { kWaitingToAppear, kRunning, kWaitingToGo, kDone };
  std::string port;
  State state = kWaitingToAppear;
  std::unique_ptr<Board> board;
  bool seen = false;  // present at the last tick
  std::string instance;  // the device there when its board started (DeviceInstance)
};

class FlashRun {
 public:
  FlashRun(const FlashOptions& options, BoardSetup& setup, FlashDisplay& display, Wakeup& wake)
      : options_(options), setup_(setup), display_(display), wake_(wake) {}

  void AddPort(const std::string& port, bool waitToAppear) {
    slots_.push_back({port, Slot::kWaitingToAppear, nullptr, false, {}});
    if (!waitToAppear) StartBoard(slots_.back());
  }

  // Main thread, each tick: starts boards on ports that appeared, notices
  // ends, and in station mode finds ports that were unplugged.
  void Step() {
    if (options_.station && options_.allPorts) AddNewPorts();
    for (Slot& slot : slots_) {
      switch (slot.state) {
        case Slot::kWaitingToAppear:
          // A device that just appeared gets its group and mode from udev a
          // moment later: it is opened once it has been there for a tick.
          if (!PortPresent(slot.port)) {
            slot.seen = false;
          } else if (slot.seen || firstStep_) {
            StartBoard(slot);
          } else {
            slot.seen = true;
          }
          break;
        case Slot::kRunning:
          if (slot.board->Update()) {
            EndBoard(slot);
          } else if (slot.board->TakeBegan()) {
            display_.BoardRunning(*slot.board);
          }
          break;
        case Slot::kWaitingToGo:
          if (!PortPresent(slot.port)) {
            slot.state = Slot::kWaitingToAppear;
            if (started_ || !options_.allPorts) display_.Note(slot.port + ": unplugged; waiting for the next board");
          } else if (Replaced(slot)) {
            // Unplugged and another board plugged in between two looks: a new device node there.
            slot.state = Slot::kWaitingToAppear;
            slot.seen = true;
            display_.Note(slot.port + ": a new board in place of the last one");
          }
          break;
        case Slot::kDone:
          break;
      }
    }
    firstStep_ = false;
    display_.Tick(Boards());
  }

  void AbortAll(const std::string& reason, const std::string& why, int exitCode) {
    for (Slot& slot : slots_) {
      if (slot.state == Slot::kWaitingToAppear && !options_.station) {
        BoardResult never;
        never.port = slot.port;
        never.reason = reason;
        never.message = why + " while waiting for " + slot.port + " to appear";
        never.exitCode = exitCode;
        display_.BoardEnded(never);
        results_.push_back(never);
        slot.state = Slot::kDone;
      }
      if (slot.state != Slot::kRunning) continue;
      slot.board->Abort(reason, why + ": download stopped, DTR dropped and " + slot.port + " released", exitCode);
      EndBoard(slot);
    }
  }

  bool AllDone() const {
    return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.state == Slot::kDone; });
  }
  bool Idle() const {
    return std::none_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.state == Slot::kRunning; });
  }
  // In the order the ports were given (in station mode: as the boards ended).
  std::vector<BoardResult> Results() const {
    if (options_.station) return results_;
    std::vector<BoardResult> ordered;
    for (const Slot& slot : slots_) {
      for (const BoardResult& result : results_) {
        if (result.port == slot.port) ordered.push_back(result);
      }
    }
    return ordered;
  }

  // 0 when every board completed, else the exit code of the first failed port in the order given.
  int ExitCode() const {
    for (const Slot& slot : slots_) {
      for (const BoardResult& result : results_) {
        if (result.port == slot.port && !result.ok) return result.exitCode;
      }
    }
    return kExitOk;
  }

 private:
  void StartBoard(Slot& slot) {
    slot.instance = DeviceInstance(slot.port);
    slot.board = std::make_unique<Board>(slot.port, setup_, wake_);
    slot.state = Slot::kRunning;
    display_.BoardStarted(*slot.board);
    if (!slot.board->Start()) EndBoard(slot);
  }

  static bool Replaced(const Slot& slot) {
    const std::string now = DeviceInstance(slot.port);
    return !now.empty() && !slot.instance.empty() && now != slot.instance;
  }

  void EndBoard(Slot& slot) {
    display_.BoardEnded(slot.board->Result());
    results_.push_back(slot.board->Result());
    slot.board.reset();
    // In station mode the next board on this port is flashed once this one is unplugged.
    const bool again = options_.station && !IsNetworkPortName(slot.port);
    slot.state = again ? Slot::kWaitingToGo : Slot::kDone;
  }

  void AddNewPorts() {
    for (const std::string& port : UsbPorts()) {
      const bool known = std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.port == port; });
      // A port present when the station started is not a new board: it waits until it is unplugged first.
      if (!known) {
        slots_.push_back({port, started_ ? Slot::kWaitingToAppear : Slot::kWaitingToGo, nullptr, false,
                          DeviceInstance(port)});
      }
    }
    started_ = true;
  }

  std::vector<Board*> Boards() const {
    std::vector<Board*> boards;
    for (const Slot& slot : slots_) {
      if (slot.board) boards.push_back(slot.board.get());
    }
    return boards;
  }

  const FlashOptions& options_;
  BoardSetup& setup_;
  FlashDisplay& display_;
  Wakeup& wake_;
  std::vector<Slot> slots_;
  std::vector<BoardResult> results_;
  bool started_ = false;
  bool firstStep_ = true;  // ports present as the run starts are opened at once
};

}  // namespace

int RunFlash(const Args& args) {
  Wakeup wake;
  const InterruptSignals stops([&wake] { wake.Raise(); });  // first: later threads inherit the blocked signals
  FlashOptions options;
  int exitCode = kExitOk;
  if (!ParseFlashOptions(args, options, exitCode)) return exitCode;

  auto image = std::make_unique<TransmitImage>();
  ImageHeader header;
  if (const int failed = LoadImage(options, *image, header); failed >= 0) return failed;

  std::vector<std::string> ports;
  if (const int failed = ResolvePorts(options, ports); failed >= 0) return failed;

  const OutputMode mode = options.json ? OutputMode::kJson
                          : isatty(fileno(stdout)) ? OutputMode::kTerminal
                                                   : OutputMode::kPlain;
  FlashDisplay display(mode, options.file, TransferLength(header));
  BoardSetup setup;
  setup.image = image.get();
  setup.header = &header;
  setup.firmwareFile = options.file;
  setup.timeoutSeconds = options.timeoutSeconds;
  setup.retries = options.retries;
  setup.note = [&display](const std::string& text) { display.Note(text); };

  display.Header(ports, options.station && options.allPorts);
  FlashRun run(options, setup, display, wake);
  for (const std::string& port : ports) run.AddPort(port, options.wait || options.station);
  for (;;) {
    run.Step();
    if (run.AllDone() && !options.station) break;
    if (const Interrupt stop = stops.Take(); stop.exitCode != 0) {
      run.AbortAll("interrupted", stop.what, stop.exitCode);
      if (!options.station) exitCode = stop.exitCode;
      break;
    }
    if (display.OutputClosed()) {
      run.AbortAll("output-closed", "standard output was closed", kExitOutputClosed);
      break;
    }
    wake.WaitUntil(Clock::now() + kTick);
  }
  display.Tick({});
  const bool table = ports.size() > 1 || options.station || options.allPorts;
  display.Summary(run.Results(), table);
  const int boardsExit = run.ExitCode();
  return boardsExit != kExitOk ? boardsExit : exitCode;
}

}  // namespace velmora::cli
