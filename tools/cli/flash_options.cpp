#include "tools/cli/flash_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "download/port_factory.h"
#include "tools/cli/command_line.h"
#include "tools/cli/flash_settings.h"
#include "image/system_error.h"

namespace velmora::cli {

const char kFlashUsage[] =
    "usage: velmora-cli flash --port PORT [--port PORT...] [--file FILE] [--timeout SECONDS]\n"
    "                         [--retries N] [--wait] [--station] [--json] [--verbose]\n"
    "       velmora-cli flash --ports-from FILE | --all [options]\n"
    "\n"
    "Sends the firmware file (qor.bin in the current directory unless --file names\n"
    "another) at 115200 bit/s, 8N1, with the same loader, link, protocol and download\n"
    "control as the window. Several ports are flashed in parallel, each on its own: a\n"
    "board that fails never stops or slows the others, and a summary table ends the\n"
    "run. Ctrl-C, SIGTERM, SIGHUP and a closed output (on Windows: Ctrl-C, Ctrl-Break\n"
    "and a closed console) stop every download cleanly (DTR dropped, line settings\n"
    "restored, port released). The file is only read while loading, so several runs\n"
    "can share it.\n"
    "\n"
    "  --port PORT        a serial port such as /dev/ttyUSB0 (velmora-cli ports lists\n"
    "                     them), rfc2217://HOST:PORT for a network serial server that\n"
    "                     speaks RFC 2217, or tcp://HOST:PORT for one that passes raw\n"
    "                     bytes; repeatable\n"
    "  --ports-from FILE  one port per line (blank lines and lines starting with # skipped)\n"
    "  --all              every USB and ACM port of the port table (velmora-cli ports);\n"
    "                     a UART, often the machine's console, only when named\n"
    "  --file FILE        the firmware file (default: qor.bin)\n"
    "  --timeout SECONDS  a board that acknowledges no packet for that long has failed\n"
    "                     (up to 86400; default: wait forever)\n"
    "  --retries N        start a failed board again as a new download, up to N times\n"
    "                     (not after a lost port)\n"
    "  --wait             wait for a named port that does not exist yet to appear\n"
    "  --station          keep running: flash every board as it appears on a listed port\n"
    "                     (with --all: on any USB port that appears), until Ctrl-C\n"
    "  --json             JSON Lines on standard output; text for a person on standard error\n"
    "  --log FILE         append the production record to FILE: one JSON object per line\n"
    "                     for every attempt that ended, written whole and flushed to the\n"
    "                     disk before the board counts; a log that cannot be opened stops\n"
    "                     the run before any port is opened (exit 2)\n"
    "  --before-each CMD  run CMD (through /bin/sh; cmd.exe /s /c on Windows) before\n"
    "                     every attempt of every board, with VELMORA_PORT,\n"
    "                     VELMORA_DEVICE, VELMORA_ATTEMPT and VELMORA_USB_SERIAL set\n"
    "                     (to power-cycle a board, say); a failure fails the attempt\n"
    "                     (reason hook)\n"
    "  --hook-timeout S   how long CMD may run (0.1 to 86400; default 30 s); the\n"
    "                     --timeout of an attempt starts once CMD has ended\n"
    "  --bell             ring the terminal's bell once when a board is done and three\n"
    "                     times when one fails (only when standard error is a terminal)\n"
    "  --config FILE      read settings from FILE (see below)\n"
    "  --station-name NAME, --operator NAME, --label TEXT\n"
    "                     fill the record's station, operator and label fields\n"
    "  --verbose          print the loader's debug lines\n"
    "\n"
    "--json writes one object per line, each with \"schema\" (1), \"event\" and \"port\",\n"
    "always valid UTF-8 (a byte of a name that is not UTF-8 is written as U+FFFD);\n"
    "within schema 1, fields are only ever added:\n"
    "  {\"event\":\"start\",\"port\":P,\"file\":F,\"bytes\":N,\"firmware\":{\"name\":F,\"size\":N,\n"
    "   \"sha256\":H,\"check_value\":\"0x...\",\"title\":T,\"form\":\"plain\" or \"sealed\"},\n"
    "   \"device\":D,\"usb\":{\"vid\",\"pid\",\"serial\",\"manufacturer\",\"product\",\"by_id\"} or null}\n"
    "  {\"event\":\"progress\",\"port\":P,\"sent\":N,\"total\":N}        (a few per second at most)\n"
    "  {\"event\":\"done\",\"port\":P,\"bytes\":N,\"seconds\":S,\"attempts\":N}\n"
    "  {\"event\":\"failed\",\"port\":P,\"bytes\":N,\"seconds\":S,\"attempts\":N,\"reason\":R,\n"
    "   \"message\":M,\"exit_code\":N}\n"
    "  {\"event\":\"summary\",\"port\":null,\"results\":[{\"port\":P,\"result\":\"ok\" or R,\n"
    "   \"bytes\":N,\"seconds\":S,\"attempts\":N}, ...]}                 (last)\n"
    "where R is one of firmware, not-found, permission, busy, not-a-port, settings,\n"
    "port-error, lost, no-progress, hook, record, interrupted, output-closed.\n"
    "\n"
    "Settings come from the command line, else from the environment (VELMORA_PORT,\n"
    "VELMORA_FILE, VELMORA_TIMEOUT, VELMORA_RETRIES, VELMORA_STATION_NAME,\n"
    "VELMORA_OPERATOR, VELMORA_LOG), else from one configuration file: --config FILE,\n"
    "else velmora.toml in the current folder, else the user's ("
#ifdef _WIN32
    "%APPDATA%\\Velmora\\velmora.toml"
#else
    "$XDG_CONFIG_HOME/velmora/velmora.toml or ~/.config/velmora/velmora.toml"
#endif
    ").\n"
    "Its keys are the long options' names, one per line, for example:\n"
    "  port = [\"/dev/ttyUSB0\", \"/dev/ttyUSB1\"]\n"
    "  timeout = 10\n"
    "  station-name = \"line 3\"\n"
    "  log = \"/srv/records/line3.jsonl\"\n"
    "A port given on the command line or in VELMORA_PORT replaces the file's ports.\n"
    "An unknown key or a wrong value is an error naming the file and line.\n"
    "velmora-cli config shows the settings in force and where each came from.\n"
    "\n"
    "exit codes: 0 every board done; otherwise that of the first failed port in the\n"
    "order given: 1 firmware missing or invalid; 2 usage; 3 port error (no such port,\n"
    "permission denied, port busy, port vanished, connection lost); 4 no progress\n"
    "within --timeout; 129 SIGHUP; 130 Ctrl-C; 141 output closed; 143 SIGTERM.\n";

namespace {

constexpr double kMaxTimeoutSeconds = 86400;
// A hook is a program started through a shell: less than this fails it every time.
constexpr double kMinHookSeconds = 0.1;
constexpr int kMaxRetries = 1000;

bool ParseTimeout(const std::string& text, double& seconds) {
  char* end = nullptr;
  errno = 0;
  seconds = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(seconds) && seconds > 0 &&
         seconds <= kMaxTimeoutSeconds;
}

bool ParseCount(const std::string& text, int& count) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > kMaxRetries) return false;
  count = static_cast<int>(value);
  return true;
}

ExitNow UsageError(const std::string& message) {
  PrintError("flash: " + message);
  return kExitUsage;
}

// The port list is read as the firmware file is: a regular file only (a
// FIFO or a device such as /dev/zero would block or never end), at most
// kMaxPortListBytes, without opening anything else.
constexpr std::uintmax_t kMaxPortListBytes = 1024 * 1024;

ExitNow PortListError(const std::string& path, const std::string& why) {
  PrintError("flash: cannot use the port list " + path + ": " + why);
  return kExitUsage;
}

ExitNow ReadPortsFrom(const std::string& path, std::vector<std::string>& ports) {
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (error) return PortListError(path, error.message());
  if (std::filesystem::is_directory(status)) return PortListError(path, "it is a folder, not a file");
  if (!std::filesystem::is_regular_file(status)) {
    return PortListError(path, "it is not a regular file (a FIFO or a device); give a file of port names");
  }
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return PortListError(path, error.message());
  if (size > kMaxPortListBytes) return PortListError(path, "it is larger than 1 MiB");
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(size))) {
    return PortListError(path, SystemErrorText(errno));
  }
  text.resize(static_cast<std::size_t>(in.gcount()));  // a file that shrank meanwhile
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a UTF-8 byte-order mark, as some editors write
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.find('\0') != std::string::npos) {
      return PortListError(path, "line " + std::to_string(number) + " holds a NUL byte (is it a text file?)");
    }
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t\r");
    ports.push_back(line.substr(first, last - first + 1));
  }
  return std::nullopt;
}

// The value in force of every setting and where it came from, for velmora-cli config.
std::vector<FlashOptions::InForce> SettingsInForce(const CLI::App& table, const FlashSettings& settings) {
  std::vector<FlashOptions::InForce> inForce;
  for (const SettingKey& key : FlashSettingKeys()) {
    const CLI::Option* option = table.get_option("--" + std::string(key.name));
    std::string value;
    if (option->count() == 0) {
      value = key.fallback;
    } else if (key.kind == SettingKind::kSwitch) {
      value = option->as<bool>() ? "true" : "false";
    } else {
      for (const std::string& result : option->results()) value += (value.empty() ? "" : ", ") + result;
    }
    inForce.push_back({key.name, value, option->count() == 0 ? "default" : settings.Origin(key.name)});
  }
  return inForce;
}

}  // namespace

ExitNow ParseFlashOptions(const Args& args, FlashOptions& options, bool needPorts) {
  // --help answers even beside a configuration file that is wrong.
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    std::fputs(kFlashUsage, stdout);
    return kExitOk;
  }
  FlashSettings settings;
  if (const ExitNow exit = settings.Prepare(args)) return exit;
  CommandLine commandLine("flash", kFlashUsage);
  CLI::App& table = commandLine.Options();
  std::vector<std::string> named, listFiles;
  std::string timeout, retries;
  CLI::Option* port = table.add_option("--port", named)->allow_extra_args(false);
  CLI::Option* portsFrom = table.add_option("--ports-from", listFiles)->allow_extra_args(false);
  table.add_option("--file", options.file);
  table.add_option("--timeout", timeout);
  table.add_option("--retries", retries);
  table.add_flag("--all", options.allPorts);
  table.add_flag("--wait", options.wait);
  table.add_flag("--station", options.station);
  table.add_flag("--json", options.json);
  table.add_flag("--bell", options.bell);
  table.add_flag("-v,--verbose", options.verbose);
  table.add_option("--log", options.log);
  table.add_option("--station-name", options.stationName);
  table.add_option("--operator", options.operatorName);
  table.add_option("--label", options.label);
  table.add_option("--before-each", options.beforeEach);
  std::string hookTimeout;
  table.add_option("--hook-timeout", hookTimeout);
  settings.Attach(table);
  if (const ExitNow exit = commandLine.Parse(settings.Arguments())) return exit;
  options.configFile = settings.File();
  options.inForce = SettingsInForce(table, settings);
  if (!timeout.empty() && !ParseTimeout(timeout, options.timeoutSeconds)) {
    return UsageError("--timeout needs a number of seconds above 0 and up to 86400, not '" + timeout + "'");
  }
  if (!hookTimeout.empty() &&
      (!ParseTimeout(hookTimeout, options.hookSeconds) || options.hookSeconds < kMinHookSeconds)) {
    return UsageError("--hook-timeout needs a number of seconds from 0.1 up to 86400, not '" + hookTimeout + "'");
  }
  if (!retries.empty() && !ParseCount(retries, options.retries)) {
    return UsageError("--retries needs a whole number from 0 to 1000, not '" + retries + "'");
  }
  // Ports named with --port and read from --ports-from files, in the order given.
  std::vector<std::string> ports;
  std::size_t nextNamed = 0, nextFile = 0;
  for (const CLI::Option* option : table.parse_order()) {
    if (option == port) ports.push_back(named[nextNamed++]);
    if (option != portsFrom) continue;
    if (const ExitNow exit = ReadPortsFrom(listFiles[nextFile++], ports)) return exit;
  }
  // Those from the configuration file, which the command line's order does not hold.
  ports.insert(ports.end(), named.begin() + static_cast<std::ptrdiff_t>(nextNamed), named.end());
  while (nextFile < listFiles.size()) {
    if (const ExitNow exit = ReadPortsFrom(listFiles[nextFile++], ports)) return exit;
  }
  for (const std::string& port : ports) {
    if (std::find(options.ports.begin(), options.ports.end(), port) != options.ports.end()) {
      return UsageError("port " + port + " is named twice (one board per port)");
    }
    if (!IsNetworkPortName(port)) {
      options.ports.push_back(port);
      continue;
    }
    if (const std::string why = NetworkPortNameError(port); !why.empty()) return UsageError(why);
    // Station mode waits for boards to be plugged in; a network server has no plug to watch.
    if (options.station) {
      return UsageError("--station watches local ports for boards being plugged in; " + port +
                      " is a network port: flash it without --station");
    }
    options.ports.push_back(port);
  }
  if (needPorts && options.ports.empty() && !options.allPorts) {
    return UsageError("name the port with --port, --ports-from or --all (velmora-cli ports lists the serial ports present)");
  }
  return std::nullopt;
}

}  // namespace velmora::cli
