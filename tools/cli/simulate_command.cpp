// velmora-cli simulate: a device to flash without a board.

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "tools/simulator/device_simulator.h"

namespace velmora::cli {

namespace {

// ParseSimulateOptions enforces the ranges described here and RunSimulate returns the exit codes,
// so a change to either has to be made in this text too.
constexpr char kSimulateUsage[] =
    "usage: velmora-cli simulate [--link PATH | --tty PATH] [--out FILE] [fault options]\n"
    "\n"
    "Plays the device. Opens a pseudo-terminal and prints the path to give to --port\n"
    "(or serves the serial port named with --tty), waits for the hello, acknowledges\n"
    "each packet whose sum is right and asks for the others again, and checks the\n"
    "header's magic, length and check value once the image is in.\n"
    "\n"
    "  --link PATH         also make PATH a symbolic link to the pseudo-terminal (an\n"
    "                      existing symbolic link there is replaced, nothing else)\n"
    "  --tty PATH          serve this serial port instead of a pseudo-terminal\n"
    "  --out FILE          write the received image to FILE\n"
    "  --serve             serve transfers one after another until Ctrl-C\n"
    "  --baud RATE         pace reading to the wire time of 8N1 at RATE (as 115200)\n"
    "faults:\n"
    "  --resend-every N    ask for every Nth packet again\n"
    "  --corrupt-every N   damage every Nth packet in transit (its sum fails)\n"
    "  --noise             send noise bytes before the hello and after acknowledgements\n"
    "  --double-ack        acknowledge with two 0x80 in one write\n"
    "  --silent-after N    stop answering after N packets (0: never answer the hello)\n"
    "  --hangup-after N    hang up the line after N packets (0: right after the hello)\n"
    "  --nak-after N       after N packets, ask for every packet again, forever\n"
    "  --noise-after N     after N packets, stream noise instead of answering\n"
    "  --faults-once       the faults above act on the first transfer only (with --serve,\n"
    "                      a host that starts again then succeeds)\n"
    "\n"
    "exit codes: 0 the image verified; 1 it did not (or the transfer was cut short);\n"
    "2 usage; 3 the pseudo-terminal or port cannot be opened; 130 interrupted.\n";

// The options as parsed: device goes to the simulator as it is, while link, tty and out are
// handled by RunSimulate, with an empty string meaning the option was not given.
struct SimulateOptions {
  sim::SimulatorOptions device;
  std::string link, tty, out;
};

// Binds each option to its field and lets Parse fill them in. A value in the result means the
// program should end with that exit code; nullopt means go on.
ExitNow ParseSimulateOptions(const Args& args, SimulateOptions& options) {
  CommandLine commandLine("simulate", kSimulateUsage);
  sim::SimulatorOptions& device = options.device;
  // 2^30 is 1073741824, which still fits a signed 32-bit integer.
  constexpr long kMost = 1L << 30;
  commandLine.Bind("link", options.link);
  commandLine.Bind("tty", options.tty);
  commandLine.Bind("out", options.out);
  commandLine.Bind("serve", device.serve);
  commandLine.Bind("baud", device.baud)->check(WholeNumber(0, 4000000));
  // The two "every" options start at 1, since there is no 0th packet to count by. The "after"
  // options below take 0, which means the fault acts before the first packet.
  commandLine.Bind("resend-every", device.resendEvery)->check(WholeNumber(1, kMost));
  commandLine.Bind("corrupt-every", device.corruptEvery)->check(WholeNumber(1, kMost));
  commandLine.Bind("noise", device.noise);
  commandLine.Bind("double-ack", device.doubleAck);
  commandLine.Bind("silent-after", device.silentAfter)->check(WholeNumber(0, kMost));
  commandLine.Bind("hangup-after", device.hangupAfter)->check(WholeNumber(0, kMost));
  commandLine.Bind("nak-after", device.nakAfter)->check(WholeNumber(0, kMost));
  commandLine.Bind("noise-after", device.noiseAfter)->check(WholeNumber(0, kMost));
  commandLine.Bind("faults-once", device.faultsOnce);
  if (const ExitNow exit = commandLine.Parse(args)) return exit;
  // A link is only ever made to a pseudo-terminal, and --tty opens none. The parser checks options
  // one by one, so the pair is checked here.
  if (!options.link.empty() && !options.tty.empty()) return commandLine.UsageError("--link and --tty exclude each other");
  return std::nullopt;
}

// Opens a real serial port raw for the device's side.
int OpenTty(const std::string& path) {
  // O_NOCTTY keeps the port from becoming the program's controlling terminal, and O_NONBLOCK keeps
  // open from waiting for a carrier signal. On failure errno is left for the caller's message.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a cable without them still works; CREAD turns the
    // receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// Points link at the pseudo-terminal. Only a symbolic link (a stale one from
// an earlier run) is replaced: anything else at that path is someone's file.
std::string MakeLink(const std::string& target, const std::string& link) {
  // lstat looks at the link itself, where stat would follow it: a stale link whose pseudo-terminal
  // is gone would then look like no file at all. If lstat fails for another reason, symlink below
  // reports the trouble.
  struct stat info {};
  if (::lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      return "--link " + link + " exists and is not a symbolic link; refusing to replace it (name a new path)";
    }
    if (::unlink(link.c_str()) != 0) return "cannot replace the link " + link + ": " + std::strerror(errno);
  }
  // symlink fails when the path exists, so a file that appears after the check above is not
  // overwritten.
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return "cannot make the link " + link + ": " + std::strerror(errno);
  }
  return {};
}

// Removes the link at exit, unless something else has taken its place since.
void RemoveLink(const std::string& link, const std::string& target) {
  // readlink adds no terminating zero, so the string is built from the returned length. A failed
  // call gives -1 and removes nothing.
  char points[4096];
  const ssize_t length = ::readlink(link.c_str(), points, sizeof points - 1);
  if (length > 0 && std::string(points, static_cast<std::size_t>(length)) == target) ::unlink(link.c_str());
}

}  // namespace

int RunSimulate(const Args& args) {
  SimulateOptions options;
  if (const ExitNow exit = ParseSimulateOptions(args, options)) return *exit;

  // hostEnd stays -1 with --tty, since a real port has no second end in this process.
  int line = -1, hostEnd = -1;
  // path is what the user is told to open and may become the link; pseudoTerminal keeps the real
  // target, which RemoveLink needs for its comparison.
  std::string path = options.tty, pseudoTerminal;
  if (!options.tty.empty()) {
    line = OpenTty(options.tty);
    if (line < 0) {
      PrintError("cannot open " + options.tty + ": " + std::strerror(errno));
      return kExitPortError;
    }
  } else {
    const sim::PseudoTerminal pty = sim::OpenPseudoTerminal();
    if (!pty.error.empty()) {
      PrintError(pty.error);
      return kExitPortError;
    }
    line = pty.master;
    hostEnd = pty.slave;
    path = pty.path;
    pseudoTerminal = pty.path;
    if (!options.link.empty()) {
      if (const std::string error = MakeLink(path, options.link); !error.empty()) {
        PrintError(error);
        return kExitPortError;
      }
      path = options.link;
    }
  }

  sim::DeviceSimulator device(line, hostEnd, options.device);
  // Declared after device, so it is destroyed first: the handler holds a reference to device and
  // must not outlive it.
  const InterruptSignals interrupt([&device] { device.Stop(); });
  // The path goes alone to stdout, for a script to read, and the hint goes to stderr. Without the
  // flush a piped stdout would hold the path back while the device already waits for its host.
  std::printf("%s\n", path.c_str());
  std::fprintf(stderr, "velmora-cli: device ready: velmora-cli flash --port %s\n", path.c_str());
  std::fflush(stdout);

  int exitCode = kExitNotVerified;
  do {
    const sim::TransferReport report = device.RunTransfer();
    // An interrupted transfer prints no verdict and writes no file.
    if (device.Stopped()) break;
    // The image is written before the verdict is printed, so whoever reads
    // the verdict finds the file complete.
    std::string error;
    // Only a verified image reaches --out; with --serve each verified transfer replaces the one
    // before. A failed write ends even a serving run.
    if (report.verified && !options.out.empty() && !ReplaceFileContents(options.out, report.image, error)) {
      PrintError(error);
      exitCode = kExitUsage;
      break;
    }
    std::printf("%s%s\n", report.verified ? "" : "FAILED: ", report.verdict.c_str());
    std::fflush(stdout);
    // Under --serve the last finished transfer decides, so a failure followed by a success leaves
    // kExitOk.
    exitCode = report.verified ? kExitOk : kExitNotVerified;
  } while (options.device.serve);
  if (!options.link.empty()) RemoveLink(options.link, pseudoTerminal);
  // Ctrl-C is the ordinary way to end --serve and counts as success there; a single transfer cut
  // short by it reports the interruption.
  if (interrupt.Take().exitCode != 0) return options.device.serve ? kExitOk : kExitInterrupted;
  return exitCode;
}

}  // namespace velmora::cli
