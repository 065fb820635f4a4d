// velmora-cli flash: the window's download, on a terminal.

#include <cstdio>
#include <cstdlib>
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
    "protocol and download control as the window. Ctrl-C stops the download cleanly\n"
    "(DTR dropped, port released).\n"
    "\n"
    "  --port PORT        the serial port, such as /dev/ttyUSB0 (velmora-cli ports lists them)\n"
    "  --file FILE        the firmware file (default: qor.bin)\n"
    "  --timeout SECONDS  give up when the device stays silent that long (default: wait forever)\n"
    "  --verbose          print the loader's debug lines\n"
    "\n"
    "exit codes: 0 done; 1 firmware missing or invalid; 2 usage; 3 port error (no such\n"
    "port, permission denied, port busy, port vanished); 4 no answer within --timeout;\n"
    "130 interrupted.\n";

struct FlashOptions {
  std::string port;
  std::string file = "qor.bin";
  double timeoutSeconds = 0;
  bool verbose = false;
};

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
      char* end = nullptr;
      options.timeoutSeconds = std::strtod(args[++i].c_str(), &end);
      if (*end != '\0' || !(options.timeoutSeconds > 0)) {
        PrintError("flash: --timeout needs a number of seconds above 0, not '" + args[i] + "'");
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

// Loads the image the way the window does when it opens; exit code or -1 when loaded.
int LoadImage(const FlashOptions& options, TransmitImage& image, ImageHeader& header) {
  FirmwareFile file;
  if (!file.Open(options.file)) {
    PrintError("Open the file failed! " + DescribeOpenError(options.file, file.LastError()));
    return kExitFirmwareInvalid;
  }
  if (!LoadFirmware(file, image, header, nullptr, options.verbose ? stdout : nullptr)) {
    PrintError("Invalid qor.bin! " + options.file + " is not a firmware file Velmora can send "
               "(velmora-cli inspect tells why)");
    return kExitFirmwareInvalid;
  }
  return -1;
}

int ReportStartFailure(DownloadControl& control, TerminalView& view) {
  for (const Message& message : view.Messages()) {
    if (message.text == "Open the file failed!" || message.text == "Invalid qor.bin!") {
      PrintError(message.text + " the firmware file changed or vanished since it was loaded");
      return kExitFirmwareInvalid;
    }
  }
  const PortError error = control.LastPortError();
  PrintError(error ? error.Describe() : "cannot start the download");
  return kExitPortError;
}

}  // namespace

int RunFlash(const Args& args) {
  FlashOptions options;
  int exitCode = kExitOk;
  if (!ParseFlashOptions(args, options, exitCode)) return exitCode;

  auto image = std::make_unique<TransmitImage>();
  ImageHeader header;
  if (const int failed = LoadImage(options, *image, header); failed >= 0) return failed;

  const std::uint32_t transferLength = TransferLength(header);
  TerminalView view(0, transferLength);
  const InterruptSignals interrupt;  // before the reader thread starts: it inherits the blocked signals
  FirmwareFile file;
  DownloadSettings settings;
  settings.firmwareFile = options.file;
  settings.portNames = {options.port};
  DownloadControl control(view, *image, header, file, settings);
  control.SetImageLoaded(true);

  control.OnStartStop();
  if (!control.IsDownloading() && !view.End()) return ReportStartFailure(control, view);
  std::printf("flashing %s (%u bytes) to %s\n", options.file.c_str(), transferLength, options.port.c_str());
  std::fflush(stdout);

  // The watchdog looks at the count of chunks from the device a few times per
  // time-out: silence is noticed between one and one and a quarter time-outs.
  using Clock = std::chrono::steady_clock;
  const auto silence = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
  const auto checkEvery = silence / 4;
  std::optional<std::uint64_t> lastCount = control.ChunksReceived();
  auto quietSince = Clock::now();
  for (;;) {
    const auto deadline = options.timeoutSeconds > 0 ? Clock::now() + checkEvery : Clock::time_point::max();
    const auto end = view.WaitForEnd(deadline, interrupt.Fd());
    if (end == DownloadEnd::kCompleted) {
      view.PrintSummary();
      return kExitOk;
    }
    if (end == DownloadEnd::kPortLost) {
      std::printf("\n");
      PrintError(control.LastPortError().Describe());
      return kExitPortError;
    }
    if (interrupt.Interrupted()) {
      control.Shutdown();
      std::printf("\n");
      PrintError("interrupted: download stopped, DTR dropped and " + options.port + " released");
      return kExitInterrupted;
    }
    if (options.timeoutSeconds <= 0) continue;
    const auto count = control.ChunksReceived();
    if (count != lastCount) {
      lastCount = count;
      quietSince = Clock::now();
    } else if (Clock::now() - quietSince >= silence) {
      control.Shutdown();
      std::printf("\n");
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", options.timeoutSeconds);
      PrintError("no answer from the device on " + options.port + " for " + seconds +
                 " s: download stopped (is the device in its download mode, at 115200 bit/s?)");
      return kExitNoAnswer;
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
