// velmora-cli flash: the window's download, on a terminal.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <memory>

#include "download/download_control.h"
#include "download/port_table.h"
#include "image/firmware_loader.h"
#include "tools/cli/commands.h"
#include "tools/cli/interrupt_signals.h"
#include "tools/cli/terminal_view.h"

namespace velmora::cli {

namespace {

constexpr char kFlashUsage[] =
    "usage: velmora-cli flash --port PORT [--file FILE] [--timeout SECONDS] [--verbose]\n"
    "\n"
    "Sends the firmware file (qor.bin in the current directory unless --file names\n"
    "another) to the device on PORT at 115200 bit/s, 8N1, with the same loader, link,\n"
    "protocol and download control as the window. Ctrl-C, SIGTERM, SIGHUP and a closed\n"
    "output (on Windows: Ctrl-C, Ctrl-Break and a closed console) stop the download\n"
    "cleanly (DTR dropped, line settings restored, port released). The file is only\n"
    "read while loading, so several runs can share it.\n"
    "\n"
    "  --port PORT        the serial port, such as /dev/ttyUSB0 (velmora-cli ports lists them)\n"
    "  --file FILE        the firmware file (default: qor.bin)\n"
    "  --timeout SECONDS  give up when no packet is acknowledged for that long (up to\n"
    "                     86400; default: wait forever)\n"
    "  --verbose          print the loader's debug lines\n"
    "\n"
    "exit codes: 0 done; 1 firmware missing or invalid; 2 usage; 3 port error (no such\n"
    "port, permission denied, port busy, port vanished); 4 no progress within --timeout;\n"
    "129 SIGHUP; 130 Ctrl-C; 141 output closed; 143 SIGTERM.\n";

constexpr double kMaxTimeoutSeconds = 86400;
constexpr int kExitOutputClosed = kExitSignalBase + 13;  // as SIGPIPE would end it

struct FlashOptions {
  std::string port;
  std::string file = "qor.bin";
  double timeoutSeconds = 0;  // 0: no time-out
  bool verbose = false;
};

bool ParseTimeout(const std::string& text, double& seconds) {
  char* end = nullptr;
  errno = 0;
  seconds = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(seconds) && seconds > 0 &&
         seconds <= kMaxTimeoutSeconds;
}

bool ParseFlashOptions(const Args& args, FlashOptions& options, int& exitCode) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      std::fputs(kFlashUsage, stdout);
      exitCode = kExitOk;
      return false;
    } else if (arg == "--port" && hasValue) {
      options.port = args[++i];
    } else if (arg == "--file" && hasValue) {
      options.file = args[++i];
    } else if (arg == "--timeout" && hasValue) {
      if (!ParseTimeout(args[++i], options.timeoutSeconds)) {
        PrintError("flash: --timeout needs a number of seconds above 0 and up to 86400, not '" + args[i] + "'");
        exitCode = kExitUsage;
        return false;
      }
    } else if (arg == "--verbose" || arg == "-v") {
      options.verbose = true;
    } else {
      PrintError("flash: unknown or incomplete option '" + arg + "' (see velmora-cli flash --help)");
      exitCode = kExitUsage;
      return false;
    }
  }
  if (options.port.empty()) {
    PrintError("flash: name the port with --port (velmora-cli ports lists the serial ports present)");
    exitCode = kExitUsage;
    return false;
  }
  return true;
}

// Loads the image the way the window does when it opens, sharing the file
// only while it is read; exit code or -1 when loaded.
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

int ReportStartFailure(DownloadControl& control, TerminalView& view, const std::string& file) {
  for (const Message& message : view.Messages()) {
    if (message.id == MessageId::kFileOpenFailed || message.id == MessageId::kFileInvalid) {
      PrintError(message.text + " " + file + " changed or vanished since it was loaded");
      return kExitFirmwareInvalid;
    }
  }
  const PortError error = control.LastPortError();
  PrintError(error ? error.Describe() : "cannot start the download");
  return kExitPortError;
}

// What the device did while no packet was acknowledged.
std::string DescribeStall(const TransferActivity& since, const TransferActivity& now) {
  const std::uint64_t bytes = now.bytesReceived - since.bytesReceived;
  const std::uint64_t resends = now.resendsAsked - since.resendsAsked;
  if (bytes == 0) return "the device stayed silent (is it in its download mode, and on this port?)";
  if (resends > 0) {
    return "the device asked for the same packet again " + std::to_string(resends) +
           " times (a damaged line, or a device that rejects the packet?)";
  }
  return "the device sent " + std::to_string(bytes) +
         " bytes but acknowledged no packet (noise: a wrong baud rate, or not the download mode?)";
}

// Ends the run when no packet is acknowledged for the time-out. It looks a
// few times per time-out: a stall is noticed between one and one and a
// quarter time-outs, and the per-packet path reads no clock.
class ProgressWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressWatchdog(double seconds)
      : limit_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))),
        enabled_(seconds > 0) {}

  Clock::time_point NextLook() const { return enabled_ ? Clock::now() + limit_ / 4 : Clock::time_point::max(); }

  // The stall's description once the time-out has passed without progress.
  std::optional<std::string> Look(const std::optional<TransferActivity>& activity) {
    if (!enabled_ || !activity) return std::nullopt;
    const auto now = Clock::now();
    if (!looked_ || activity->sendPos != since_.sendPos) {
      looked_ = true;
      since_ = *activity;
      stalledSince_ = now;
      return std::nullopt;
    }
    if (now - stalledSince_ < limit_) return std::nullopt;
    return DescribeStall(since_, *activity);
  }

 private:
  const Clock::duration limit_;
  const bool enabled_;
  bool looked_ = false;
  TransferActivity since_;  // the activity when the last progress was seen
  Clock::time_point stalledSince_;
};

// Stops the download cleanly and says why on standard error.
int StopAndSay(DownloadControl& control, const std::string& why, int exitCode) {
  control.Shutdown();
  std::printf("\n");
  std::fflush(stdout);
  PrintError(why);
  return exitCode;
}

}  // namespace

int RunFlash(const Args& args) {
  const InterruptSignals stops;  // first: every thread started later inherits the blocked signals
  FlashOptions options;
  int exitCode = kExitOk;
  if (!ParseFlashOptions(args, options, exitCode)) return exitCode;

  auto image = std::make_unique<TransmitImage>();
  ImageHeader header;
  if (const int failed = LoadImage(options, *image, header); failed >= 0) return failed;

  const std::uint32_t transferLength = TransferLength(header);
  TerminalView view(0, transferLength);
  FirmwareFile file;
  DownloadSettings settings;
  settings.firmwareFile = options.file;
  settings.portNames = {options.port};
  settings.firmwareLock = FileLock::kShared;
  settings.holdFirmwareFile = false;
  DownloadControl control(view, *image, header, file, settings);
  control.SetImageLoaded(true);

  std::printf("flashing %s (%u bytes) to %s\n", options.file.c_str(), transferLength, options.port.c_str());
  std::fflush(stdout);
  control.OnStartStop();
  if (!control.IsDownloading() && !view.End()) return ReportStartFailure(control, view, options.file);
  view.ShowBar();

  const std::string released = "download stopped, DTR dropped and " + options.port + " released";
  ProgressWatchdog watchdog(options.timeoutSeconds);
  for (;;) {
    const auto end = view.WaitForEnd(watchdog.NextLook(), stops);
    if (end == DownloadEnd::kCompleted) {
      view.PrintSummary();
      return kExitOk;
    }
    if (end == DownloadEnd::kPortLost) {
      std::printf("\n");
      std::fflush(stdout);
      PrintError(control.LastPortError().Describe());
      return kExitPortError;
    }
    if (const Interrupt stop = stops.Take(); stop.exitCode != 0) {
      return StopAndSay(control, stop.what + ": " + released, stop.exitCode);
    }
    if (view.OutputClosed()) {
      return StopAndSay(control, "standard output was closed: " + released, kExitOutputClosed);
    }
    if (const auto stall = watchdog.Look(control.Activity())) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", options.timeoutSeconds);
      return StopAndSay(control, std::string("no progress on ") + options.port + " for " + seconds + " s: " + *stall +
                                     "; " + released, kExitNoAnswer);
    }
  }
}

int RunPorts(const Args& args) {
  if (!args.empty()) {
    std::fputs("usage: velmora-cli ports\n\nLists the serial ports present, as the window offers them.\n",
               args[0] == "--help" ? stdout : stderr);
    return args[0] == "--help" ? kExitOk : kExitUsage;
  }
  const auto table = BuildPortTable();
  for (const std::string& name : table) std::printf("%s\n", name.c_str());
  if (table.empty()) std::fprintf(stderr, "velmora-cli: no serial ports found\n");
  return kExitOk;
}

}  // namespace velmora::cli
