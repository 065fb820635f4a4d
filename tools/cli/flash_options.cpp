/*
 * Turns the arguments of flash or station, merged with the environment and a configuration file,
 * into one FlashOptions, and builds both help texts. ParseFlashOptions leads: FlashSettings
 * gathers the arguments, CommandLine parses them into the maps of Values, and helpers then check
 * and copy them into the options, the ports last. The steps return an ExitNow, where empty means
 * go on and a code means stop, with the help or the error already printed. The caller must set
 * stationCommand beforehand, since it selects the help text, the settings accepted and station
 * mode.
 */
#include "tools/cli/flash_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "download/port_factory.h"
#include "tools/cli/command_line.h"
#include "tools/cli/flash_settings.h"
#include "image/system_error.h"
#include "platform/platform.h"
#include "tools/cli/settings_table.h"
#include "tools/cli/text_encoding.h"
#include "production/station_state.h"

namespace velmora::cli {

namespace {

// Serves flash's help only. The parser still knows the station's settings, so that
// ReadStationOptions can refuse them with a message of its own or pass over those of a shared
// file.
std::vector<Setting> FlashOnlySettings() {
  std::vector<Setting> settings;
  for (const Setting& setting : FlashSettingKeys()) {
    if (!setting.stationOnly) settings.push_back(setting);
  }
  return settings;
}

}  // namespace

// Lists the whole settings table, because a station takes flash's options too. The [slots] table
// has to come last in the file since in TOML every key after a table's heading belongs to that
// table.
std::string StationUsage() {
  return "usage: velmora-cli station --port PORT [--port PORT...] | --all [flash options]\n"
         "                           [--listen ADDR:PORT] [--no-browser]\n"
         "\n" +
         WrapText("Runs a production station: flash --station (every board flashed as it is plugged in, until "
                  "Ctrl-C or SIGTERM, which stop every board cleanly and print the summary) with a page in the "
                  "browser: a tile per slot, counts and yield, scanned serial numbers and alarms. The page and its "
                  "API (GET /api/state, GET /api/events, POST /api/scan, /api/stop, /api/resume, /api/acknowledge; "
                  "man velmora-cli) need the token in the address printed on standard error; the page "
                  "changes no setting.") +
         "\n" + OptionsHelp(FlashSettingKeys()) +
         "\nSettings come from the same places as flash's (velmora-cli flash --help). A\n"
         "configuration file names slots in a [slots] table, written last in the file:\n"
         "  [slots]\n"
         "  \"1-1.3\" = \"A1\"\n"
         "  \"1-1.4\" = \"A2\"\n"
         "\nexit codes: as flash --station; 2 also when the address cannot be listened on.\n";
}

// Literal text is broken into lines by hand, while passages whose length depends on the platform
// or the settings table go through WrapText. ConfigOwnerChecked picks the sentence on file
// ownership, so the help tells what holds on the system it runs on.
std::string FlashUsage() {
  return std::string(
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
             "\n") +
         OptionsHelp(FlashOnlySettings()) +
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
         "\n" +
         WrapText(std::string("Settings come from the command line, else from the environment (") +
                  EnvironmentHelp() + "), else from one configuration file: --config FILE, else velmora.toml in " +
                  "the current folder, else the user's (" + UserConfigFileHint() + ").") +
         "The file is TOML; its keys are the long options' names, at the top of the file:\n"
         "  port = [\"/dev/ttyUSB0\", \"/dev/ttyUSB1\"]\n"
         "  timeout = 10\n"
         "  station-name = \"line 3\"\n"
         "  log = \"/srv/records/line3.jsonl\"\n" +
         WrapText(std::string("A port given on the command line or in VELMORA_PORT replaces the file's ports. An "
                              "unknown key, a wrong value or a file that is not TOML is an error naming the file, "
                              "line and column. Each file read is named on standard error. A velmora.toml found "
                              "in the current folder may not set before-each (it runs a program), log (it names a "
                              "file to append to) or listen (it can open the station to the network). Write a "
                              "Windows path in 'single quotes': in \"double quotes\" a backslash starts an "
                              "escape. ") +
                  (ConfigOwnerChecked() ? "A file that another user owns, or that anyone but its owner can "
                                          "change, is refused, since its settings could run a program."
                                        : "On Windows the file's owner and permissions are not checked.")) +
         "velmora-cli config shows the settings in force and where each came from.\n"
         "\n"
         "exit codes: 0 every board done; otherwise that of the first failed port in the\n"
         "order given: 1 firmware missing or invalid; 2 usage (and a broker that refuses\n"
         "the station or whose certificate does not verify, with --publish); 3 port error\n"
         "(no such port, permission denied, port busy, port vanished, connection lost);\n"
         "4 no progress within --timeout; 129 SIGHUP; 130 Ctrl-C; 141 output closed;\n"
         "143 SIGTERM.\n";
}

namespace {

// Prints and hands back the code in one step, so that a caller can return the call itself.
// ReadNumber drops the code and reports false instead.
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

// Reads one port name per line and appends it to ports, so names collected before stay in front.
// On an error ports may already hold names from earlier lines; the caller must then stop rather
// than use them.
ExitNow ReadPortsFrom(const std::string& path, std::vector<std::string>& ports) {
  // u8path takes the name as UTF-8 on every system; a plain path made from a narrow string would
  // be read in the code page on Windows.
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::error_code error;
  // status follows symbolic links, so a link to a regular file is accepted and a link to a device
  // is refused. The type is settled before the file is opened, because opening a FIFO can block.
  const auto status = std::filesystem::status(file, error);
  if (error) return PortListError(path, error.message());
  if (std::filesystem::is_directory(status)) return PortListError(path, "it is a folder, not a file");
  if (!std::filesystem::is_regular_file(status)) {
    return PortListError(path, "it is not a regular file (a FIFO or a device); give a file of port names");
  }
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return PortListError(path, error.message());
  // The limit is applied before the buffer below is allocated at the file's full size.
  if (size > kMaxPortListBytes) return PortListError(path, "it is larger than 1 MiB");
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(size))) {
    return PortListError(path, SystemErrorText(errno));
  }
  text.resize(static_cast<std::size_t>(in.gcount()));  // a file that shrank meanwhile
  // The mark has to go before the lines are split: left in place it would become part of the first
  // port's name, or hide a '#' at the start of the first line.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a UTF-8 byte-order mark, as some editors write
  // Asked of the whole text first, so its more specific message wins over the NUL check made line
  // by line.
  if (const std::string problem = WideTextProblem(text); !problem.empty()) return PortListError(path, problem);
  std::istringstream lines(text);
  std::string line;
  // The number goes up for blank and comment lines too, so the one in an error message matches
  // what an editor shows.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.find('\0') != std::string::npos) {
      return PortListError(path, "line " + std::to_string(number) + " holds a NUL byte (is it a text file?)");
    }
    const auto first = line.find_first_not_of(" \t\r");
    // A '#' starts a comment only as the first visible character; further on it is part of the
    // port's name.
    if (first == std::string::npos || line[first] == '#') continue;
    const auto last = line.find_last_not_of(" \t\r");
    // With a tab in front and a space and CR behind, "/dev/ttyACM0" has first = 1 and last = 12,
    // so 12 characters are kept. Trimming the CR is what makes files with Windows line ends work.
    ports.push_back(line.substr(first, last - first + 1));
  }
  return std::nullopt;
}

// Every setting's value as read: a switch's state, else its values in the order given.
struct Values {
  // CommandLine is bound to single elements of these maps and fills them when it parses. A
  // std::map leaves its elements in place while others are added, so an earlier binding stays good
  // as later settings are bound.
  std::map<std::string, bool> switches;
  std::map<std::string, std::string> text;                // one value
  std::map<std::string, std::vector<std::string>> texts;  // repeatable
};

// The value in force of every setting and where it came from, for velmora-cli config.
std::vector<FlashOptions::InForce> SettingsInForce(const CommandLine& commandLine, Values& values,
                                                   const FlashSettings& settings) {
  std::vector<FlashOptions::InForce> inForce;
  for (const Setting& setting : FlashSettingKeys()) {
    if (!setting.InFile()) continue;  // --config: the file itself is shown apart
    // The count covers values from the environment and the file as well, because they are parsed
    // as arguments too; Origin then tells the sources apart.
    const bool given = commandLine.Count(setting.name) > 0;
    std::string value;
    if (!given) {
      // Taken from the settings table, whereas the run uses the initial values in FlashOptions. A
      // default changed in one place must be changed in the other, or velmora-cli config shows a
      // value the run does not use.
      value = setting.fallback;
    } else if (setting.kind == SettingKind::kSwitch) {
      value = values.switches[setting.name] ? "true" : "false";
    } else if (setting.kind == SettingKind::kTexts) {
      for (const std::string& result : values.texts[setting.name]) value += (value.empty() ? "" : ", ") + result;
    } else {
      value = values.text[setting.name];
    }
    inForce.push_back({setting.name, value, given ? settings.Origin(setting.name) : "default"});
  }
  return inForce;
}

// A number setting's value checked against its kind; false with the error printed.
template <typename Number>
bool ReadNumber(const Setting& setting, const std::string& text, Number& number) {
  // Not given: number keeps the value it came with, such as the 30 seconds of hookSeconds.
  if (text.empty()) return true;
  if (const std::string problem = ValueProblem(setting.kind, {text}); !problem.empty()) {
    UsageError(setting.Option() + " " + problem);
    return false;
  }
  // strtod reports no error here and the cast to int has no range check, so both rely on
  // ValueProblem having refused text that is not a number of the setting's kind.
  number = static_cast<Number>(std::strtod(text.c_str(), nullptr));
  return true;
}

// The ports named with --port and read from --ports-from files, in the order given.
ExitNow OrderedPorts(const CommandLine& commandLine, Values& values, std::vector<std::string>& ports) {
  // Replays the order in which the options were parsed, with one cursor per list: --port A
  // --ports-from F --port B gives A, then the ports in F, then B. The order matters to the user,
  // since the exit code is that of the first failed port in it.
  const std::vector<std::string>& named = values.texts["port"];
  const std::vector<std::string>& listFiles = values.texts["ports-from"];
  std::size_t nextNamed = 0, nextFile = 0;
  for (const std::string& option : commandLine.ParseOrder()) {
    if (option == "port") ports.push_back(named[nextNamed++]);
    if (option != "ports-from") continue;
    if (const ExitNow exit = ReadPortsFrom(listFiles[nextFile++], ports)) return exit;
  }
  return std::nullopt;
}

// The station's own settings; flash takes none of them from its command
// line or the environment, and leaves a shared file's to the station.
ExitNow ReadStationOptions(const CommandLine& commandLine, Values& values, const FlashSettings& settings,
                           FlashOptions& options) {
  for (const Setting& setting : FlashSettingKeys()) {
    // For flash, a station setting is an error only when typed on the command line. One from
    // another source is passed over, and the return below leaves the station's fields at their
    // defaults.
    if (!setting.stationOnly || options.stationCommand || commandLine.Count(setting.name) == 0) continue;
    if (settings.Origin(setting.name) == "command line") {
      return UsageError(setting.Option() + " is an option of velmora-cli station");
    }
  }
  if (!options.stationCommand) return std::nullopt;
  // Copied only when given, so that the default address in FlashOptions is not replaced by an
  // empty string.
  if (commandLine.Count("listen") > 0) options.listen = values.text.at("listen");
  options.noBrowser = values.switches["no-browser"];
  options.requireScan = values.switches["require-scan"];
  options.scanPattern = values.text.at("scan-pattern");
  // Tried out here so that a bad pattern stops the station at once, before any board is flashed or
  // serial number scanned.
  if (const std::string problem = production::ScanPatternProblem(options.scanPattern); !problem.empty()) {
    return UsageError("--scan-pattern '" + options.scanPattern + "' is not a regular expression: " + problem);
  }
  if (!ReadNumber(*FindFlashSetting("alarm-after"), values.text.at("alarm-after"), options.alarmAfter)) {
    return kExitUsage;
  }
  for (const std::string& slot : values.texts["slot"]) {
    // A place may hold '=' (a port's name can), a slot's name may not: split at the last one.
    const auto equals = slot.rfind('=');
    // "1-1.3=A1" splits at 5 into place "1-1.3" and name "A1". The three tests refuse text without
    // '=', an empty place ("=A1") and an empty name ("1-1.3=").
    if (equals == std::string::npos || equals == 0 || equals + 1 == slot.size()) {
      return UsageError("--slot needs PLACE=NAME (such as 1-1.3=A1), not '" + slot + "'");
    }
    const std::string place = slot.substr(0, equals);
    // Only places have to be unique; two places may carry the same name.
    if (std::any_of(options.slots.begin(), options.slots.end(), [&](const auto& s) { return s.first == place; })) {
      return UsageError("slot " + place + " is named twice; name each slot once");
    }
    options.slots.emplace_back(place, slot.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

ExitNow ParseFlashOptions(const Args& args, FlashOptions& options, bool needPorts) {
  // --help answers even beside a configuration file that is wrong.
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    std::fputs((options.stationCommand ? StationUsage() : FlashUsage()).c_str(), stdout);
    return kExitOk;
  }
  FlashSettings settings;
  if (const ExitNow exit = settings.Prepare(args)) return exit;
  CommandLine commandLine(options.stationCommand ? "station" : "flash",
                          options.stationCommand ? StationUsage() : FlashUsage(), &FlashSettingKeys());
  Values values;
  // Every setting in the table is bound, the station's included, whichever command runs. This also
  // creates each map entry, which the at() calls further down depend on.
  for (const Setting& setting : FlashSettingKeys()) {
    if (setting.kind == SettingKind::kSwitch) {
      commandLine.Bind(setting.name, values.switches[setting.name]);
    } else if (setting.kind == SettingKind::kTexts) {
      // One value per occurrence: "--port A B" does not take B as a second port. OrderedPorts
      // needs this, as it moves on by one value for each option in the parse order.
      commandLine.Bind(setting.name, values.texts[setting.name])->allow_extra_args(false);
    } else {
      commandLine.Bind(setting.name, values.text[setting.name]);
    }
  }
  // Parses the merged list from Prepare, not args, so settings from the environment and the file
  // get the same checks as typed ones.
  if (const ExitNow exit = commandLine.Parse(settings.Arguments())) return exit;
  if (commandLine.Count("file") > 0) options.file = values.text["file"];
  options.allPorts = values.switches["all"];
  options.wait = values.switches["wait"];
  // The station command implies --station. This must be set before the ports are checked, because
  // network ports are refused in station mode.
  options.station = values.switches["station"] || options.stationCommand;
  options.json = values.switches["json"];
  options.bell = values.switches["bell"];
  options.verbose = values.switches["verbose"];
  // at() rather than []: a setting that was not given reads as empty, but a name that the table
  // does not hold throws instead of quietly yielding an empty value.
  options.log = values.text.at("log");
  options.stationName = values.text.at("station-name");
  options.operatorName = values.text.at("operator");
  options.label = values.text.at("label");
  options.beforeEach = values.text.at("before-each");
  options.publish = values.text.at("publish");
  options.publishCa = values.text.at("publish-ca");
  options.publishCert = values.text.at("publish-cert");
  options.publishKey = values.text.at("publish-key");
  options.publishPasswordFile = values.text.at("publish-password-file");
  options.configFile = settings.File();
  options.portLists = values.texts["ports-from"];
  options.inForce = SettingsInForce(commandLine, values, settings);
  // Stops at the first bad number, so one error is printed. FindFlashSetting's result is used
  // without a test, so these names must stay in the settings table.
  if (!ReadNumber(*FindFlashSetting("timeout"), values.text.at("timeout"), options.timeoutSeconds) ||
      !ReadNumber(*FindFlashSetting("hook-timeout"), values.text.at("hook-timeout"), options.hookSeconds) ||
      !ReadNumber(*FindFlashSetting("retries"), values.text.at("retries"), options.retries)) {
    return kExitUsage;
  }
  // A hook is a program started through a shell: less than this fails it every time.
  constexpr double kMinHookSeconds = 0.1;
  // Applies even when no --before-each is given. Unlike --timeout, where 0 means no limit, a 0
  // here is refused.
  if (options.hookSeconds < kMinHookSeconds) {
    return UsageError("--hook-timeout needs a number of seconds from 0.1 up to 86400, not '" +
                      values.text.at("hook-timeout") + "'");
  }
  if (const ExitNow exit = ReadStationOptions(commandLine, values, settings, options)) return exit;
  std::vector<std::string> ports;
  if (const ExitNow exit = OrderedPorts(commandLine, values, ports)) return exit;
  for (const std::string& port : ports) {
    // Checked once all sources are merged, so a port given with --port and again in a list file is
    // caught too. Names are compared as text.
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
  // Comes last, so a more specific error is reported first. --all needs no names, and a caller
  // that passes needPorts as false accepts an empty list.
  if (needPorts && options.ports.empty() && !options.allPorts) {
    return UsageError("name the port with --port, --ports-from or --all (velmora-cli ports lists the serial ports present)");
  }
  return std::nullopt;
}

}  // namespace velmora::cli
