/*
 * Holds the option tables of the commands as constant vectors and answers questions about them:
 * lookup by command or by name, whether a value fits its kind, and the wrapped help text. The
 * flash rows are the base; the station's rows are appended to a copy of them, and the per-command
 * table is then built from both. Since each vector is built from ones defined above it, the order
 * of definitions matters: objects in one source file are initialized from top to bottom. Nothing
 * changes the tables afterwards, so the references and pointers handed out stay valid until the
 * program ends.
 */
#include "tools/cli/settings_table.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmora::cli {

namespace {

using K = SettingKind;
using S = SettingSource;
using C = Completes;

// Rows with this source answer false to InFile(), which makes the settings file reader treat their
// names as unknown keys.
constexpr S kOnly = S::kCommandLineOnly;

// An option of a command other than flash: only the command line sets it.
Setting Plain(const char* name, K kind, const char* value, const char* help, C completes = C::kNothing,
              const char* shortName = nullptr, const char* words = nullptr) {
  // The null environment, kOnly and the empty fallback are fixed here, so a row made with Plain
  // can be set neither by a variable nor by a file.
  return {name, kind, value, help, nullptr, kOnly, "", completes, shortName, words};
}

// Rows are filled by position in the order of Setting's fields, and a row that stops after the
// short name leaves words null and stationOnly false. The order of rows is the order of the help.
// Limits quoted in the help, such as 86400 seconds, are enforced in ValueProblem and must be
// changed there as well.
const std::vector<Setting> kFlash = {
    {"port", K::kTexts, "PORT",
     "a serial port such as /dev/ttyUSB0 (velmora-cli ports lists them), rfc2217://HOST:PORT for a network serial "
     "server that speaks RFC 2217, or tcp://HOST:PORT for one that passes raw bytes; repeatable",
     "VELMORA_PORT", S::kAnyFile, "(none)", C::kPort, nullptr},
    {"ports-from", K::kTexts, "FILE", "one port per line (blank lines and lines starting with # skipped)", nullptr,
     S::kAnyFile, "(none)", C::kFile, nullptr},
    {"all", K::kSwitch, "",
     "every USB and ACM port of the port table (velmora-cli ports); a UART, often the machine's console, only when "
     "named",
     nullptr, S::kAnyFile, "false", C::kNothing, nullptr},
    {"file", K::kText, "FILE", "the firmware file (default: qor.bin)", "VELMORA_FILE", S::kAnyFile, "qor.bin",
     C::kFile, nullptr},
    {"timeout", K::kSeconds, "SECONDS",
     "a board that acknowledges no packet for that long has failed (up to 86400; default: wait forever)",
     "VELMORA_TIMEOUT", S::kAnyFile, "(none: wait as long as it takes)", C::kNothing, nullptr},
    {"retries", K::kCount, "N",
     "start a failed board again as a new download, up to N times (not after a lost port)", "VELMORA_RETRIES",
     S::kAnyFile, "0", C::kNothing, nullptr},
    {"wait", K::kSwitch, "", "wait for a named port that does not exist yet to appear", nullptr, S::kAnyFile, "false",
     C::kNothing, nullptr},
    {"station", K::kSwitch, "",
     "keep running: flash every board as it appears on a listed port (with --all: on any USB port that appears), "
     "until Ctrl-C",
     nullptr, S::kAnyFile, "false", C::kNothing, nullptr},
    {"json", K::kSwitch, "", "JSON Lines on standard output; text for a person on standard error", nullptr,
     S::kAnyFile, "false", C::kNothing, nullptr},
    {"bell", K::kSwitch, "", "ring the terminal's bell once when a board is done and three times when one fails (only when standard error is a terminal)",
     nullptr, S::kAnyFile, "false", C::kNothing, nullptr},
    {"log", K::kText, "FILE",
     "append the production record to FILE: one JSON object per line for every attempt that ended, written whole "
     "and flushed to the disk before the board counts; a log that cannot be opened or is not a regular file stops the run before any port "
     "is opened (exit 2). It names a file to append to, so a velmora.toml that merely sits in the current folder "
     "may not set it",
     "VELMORA_LOG", S::kWrittenFile, "(none)", C::kFile, nullptr},
    {"station-name", K::kText, "NAME", "fill the record's station field (1024 bytes at most)", "VELMORA_STATION_NAME", S::kAnyFile,
     "(none)", C::kNothing, nullptr},
    {"operator", K::kText, "NAME", "fill the record's operator field (1024 bytes at most)", "VELMORA_OPERATOR", S::kAnyFile, "(none)",
     C::kNothing, nullptr},
    {"label", K::kText, "TEXT", "fill the record's label field (1024 bytes at most)", nullptr, S::kAnyFile, "(none)", C::kNothing,
     nullptr},
    {"before-each", K::kText, "CMD",
     "run CMD (through /bin/sh; cmd.exe /s /c on Windows) before every attempt of every board, with VELMORA_PORT, "
     "VELMORA_DEVICE, VELMORA_ATTEMPT and VELMORA_USB_SERIAL set (to power-cycle a board, say); a failure fails "
     "the attempt (reason hook). It runs a program, so a velmora.toml that merely sits in the current folder may "
     "not set it",
     nullptr, S::kTrustedFile, "(none)", C::kNothing, nullptr},
    {"hook-timeout", K::kSeconds, "S", "how long CMD may run (0.1 to 86400; default 30 s); the --timeout of an attempt starts once CMD has ended", nullptr, S::kAnyFile, "30",
     C::kNothing, nullptr},
    {"publish", K::kText, "URL",
     "publish every record and the station's status to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX, or "
     "mqtts:// for TLS; needs --log (a record is in the log before it is published, and what the broker has not "
     "acknowledged is sent by the next run). The password comes from VELMORA_MQTT_PASSWORD or "
     "--publish-password-file, never the URL. A broker that cannot be reached is a warning; one that refuses the "
     "user or a certificate that does not verify stops the run before any board (exit 2)",
     "VELMORA_PUBLISH", S::kAnyFileNoUser, "(none)", C::kNothing, nullptr},
    {"publish-ca", K::kText, "FILE",
     "the CA certificate (PEM) that signed the broker's, for mqtts:// (default: the system's)", nullptr,
     S::kSecretFile, "(the system's)", C::kFile, nullptr},
    {"publish-cert", K::kText, "FILE", "a client certificate (PEM), where the broker asks for one", nullptr,
     S::kSecretFile, "(none)", C::kFile, nullptr},
    {"publish-key", K::kText, "FILE", "the client certificate's private key (PEM)", nullptr, S::kSecretFile,
     "(none)", C::kFile, nullptr},
    {"publish-password-file", K::kText, "FILE",
     "read the broker's password from the first line of FILE (else VELMORA_MQTT_PASSWORD)", nullptr,
     S::kSecretFile, "(none)", C::kFile, nullptr},
    {"verbose", K::kSwitch, "", "print the loader's debug lines", nullptr, S::kAnyFile, "false", C::kNothing, "-v"},
    {"config", K::kText, "FILE", "read settings from FILE (see below)", nullptr, kOnly, "", C::kFile, nullptr},
};

// velmora-cli station's own; the station takes flash's too.
const std::vector<Setting> kStationOwn = {
    {"listen", K::kText, "ADDR:PORT",
     "station: serve the station page and its API at ADDR:PORT (default: 127.0.0.1:8600; any other address than a "
     "loopback one lets anyone on that network with the token stop the station, so a velmora.toml that merely "
     "sits in the current folder may not set it)",
     nullptr, S::kOpensNetwork, "127.0.0.1:8600", C::kNothing, nullptr, nullptr, true},
    {"no-browser", K::kSwitch, "", "station: do not open the page in the default browser", nullptr, S::kAnyFile,
     "false", C::kNothing, nullptr, nullptr, true},
    {"scan-pattern", K::kText, "REGEX",
     "station: a scanned serial number must match REGEX (ECMAScript) whole to be taken; others are shown and never "
     "used (default: any text)",
     nullptr, S::kAnyFile, "(any text)", C::kNothing, nullptr, nullptr, true},
    {"require-scan", K::kSwitch, "",
     "station: a board waits (held) until a serial number is scanned for it", nullptr, S::kAnyFile, "false",
     C::kNothing, nullptr, nullptr, true},
    {"alarm-after", K::kCount, "N",
     "station: a slot whose last N boards failed shows an alarm until acknowledged (0: never; default 3)", nullptr,
     S::kAnyFile, "3", C::kNothing, nullptr, nullptr, true},
    {"slot", K::kTexts, "PLACE=NAME",
     "station: name the slot at PLACE (a USB path such as 1-1.3, or a port; it may hold '=') NAME (it may not); "
     "tiles are shown in this order; "
     "in a file, a [slots] table: \"1-1.3\" = \"A1\"; repeatable",
     nullptr, S::kAnyFile, "(none)", C::kNothing, nullptr, nullptr, true},
};

// Taking first by value gives a copy to extend, so the vector passed in, such as kFlash, stays as
// it was. Nothing removes duplicates: a name present in both would be listed twice in the help,
// and FindFlashSetting would return the earlier row.
std::vector<Setting> Joined(std::vector<Setting> first, const std::vector<Setting>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// How doctor and line reach a broker beyond its URL: its CA, a client
// certificate and the password's file.
const std::vector<Setting> kBrokerAccess = {
    Plain("publish-ca", K::kText, "FILE", "the CA certificate (PEM) that signed the broker's, for mqtts://", C::kFile),
    Plain("publish-cert", K::kText, "FILE", "a client certificate (PEM), where the broker asks for one", C::kFile),
    Plain("publish-key", K::kText, "FILE", "the client certificate's private key (PEM)", C::kFile),
    Plain("publish-password-file", K::kText, "FILE",
          "read the password from the first line of FILE (else VELMORA_MQTT_PASSWORD)", C::kFile),
};

// Every key a configuration file may hold: one file serves both commands.
const std::vector<Setting> kStation = Joined(kFlash, kStationOwn);

// Each entry holds its own copies of the rows, so a Setting here is a different object from the
// one of the same name in kStation; compare names, not addresses, across the two. Names starting
// with a capital are arguments and the rest are options, which is how Positional() tells them
// apart.
const std::vector<CommandSettings> kCommands = {
    {"inspect",
     {
         Plain("FILE", K::kText, "FILE", "the firmware file", C::kFile),
         Plain("image", K::kText, "OUT", "write the transmit image bytes 0 to 24 + P - 1 to OUT", C::kFile),
         Plain("verbose", K::kSwitch, "", "also print the loader's debug lines", C::kNothing, "-v"),
     }},
    {"flash", kFlash},
    {"station", kStation},
    {"config", kStation},
    {"simulate",
     {
         Plain("link", K::kText, "PATH",
               "also make PATH a symbolic link to the pseudo-terminal (an existing symbolic link there is replaced, "
               "nothing else)",
               C::kFile),
         Plain("tty", K::kText, "PATH", "serve this serial port instead of a pseudo-terminal", C::kPort),
         Plain("out", K::kText, "FILE", "write the received image to FILE", C::kFile),
         Plain("serve", K::kSwitch, "", "serve transfers one after another until Ctrl-C"),
         Plain("baud", K::kNumber, "RATE", "pace reading to the wire time of 8N1 at RATE (as 115200)", C::kWords,
               nullptr, "115200"),
         Plain("resend-every", K::kNumber, "N", "ask for every Nth packet again"),
         Plain("corrupt-every", K::kNumber, "N", "damage every Nth packet in transit (its sum fails)"),
         Plain("noise", K::kSwitch, "", "send noise bytes before the hello and after acknowledgements"),
         Plain("double-ack", K::kSwitch, "", "acknowledge with two 0x80 in one write"),
         Plain("silent-after", K::kNumber, "N", "stop answering after N packets (0: never answer the hello)"),
         Plain("hangup-after", K::kNumber, "N", "hang up the line after N packets (0: right after the hello)"),
         Plain("nak-after", K::kNumber, "N", "after N packets, ask for every packet again, forever"),
         Plain("noise-after", K::kNumber, "N", "after N packets, stream noise instead of answering"),
         Plain("faults-once", K::kSwitch, "",
               "the faults above act on the first transfer only (with --serve, a host that starts again then "
               "succeeds)"),
     }},
    {"ports",
     {
         Plain("json", K::kSwitch, "", "print one JSON list instead of the table"),
     }},
    {"doctor",
     Joined({
         Plain("PORT", K::kText, "PORT", "the port to check", C::kPort),
         Plain("json", K::kSwitch, "", "print one JSON object instead of text"),
         Plain("publish", K::kText, "URL",
               "check this broker instead of the ports: it resolves, accepts a connection and the user (password "
               "from VELMORA_MQTT_PASSWORD or --publish-password-file), and lets it publish under PREFIX/STATION"),
         Plain("station-name", K::kText, "NAME",
               "the station whose topics --publish checks (default: this machine's name, as flash takes it)"),
     }, kBrokerAccess)},
    {"line",
     Joined({
         Plain("URL", K::kText, "URL", "the line's broker and prefix: mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://"),
         Plain("json", K::kSwitch, "", "print every status and record as a JSON Line instead of the stations"),
         Plain("count", K::kNumber, "N", "end after N messages (for scripts); default: until Ctrl-C"),
     }, kBrokerAccess)},
    {"log",
     {
         Plain("ACTION", K::kText, "ACTION", "what to do with the record", C::kWords, nullptr, "summary"),
         Plain("FILE", K::kText, "FILE", "the record file (flash --log)", C::kFile),
         Plain("since", K::kText, "TIME", "keep the records at or after TIME"),
         Plain("csv", K::kSwitch, "", "print the records as CSV"),
     }},
    {"sample",
     {
         Plain("OUT", K::kText, "OUT", "the file to write", C::kFile),
         Plain("sealed", K::kSwitch, "", "write a sealed firmware file"),
         Plain("size", K::kNumber, "BYTES", "make a file of exactly BYTES"),
     }},
};

}  // namespace

// Fills each line with as many words as fit. The first line gets no indent because the caller has
// already written up to that column, yet its width is counted as if it had one. With indent 21 and
// width 80, that leaves 59 characters of text on every line.
std::string WrapText(const std::string& text, std::size_t indent, std::size_t width) {
  std::string out, line;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    // Only spaces separate words. The last word has no space after it, so the end of the text
    // stands in for one.
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The added 1 is the space before the word. With indent 21 and 50 characters in the line, a
    // word of 8 makes exactly 80 and stays, while one of 9 starts a new line. The check for an
    // empty line lets a word longer than the width stand on a line of its own instead of first
    // putting out a blank one.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += (first ? "" : std::string(indent, ' ')) + line + "\n";
      first = false;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Steps over the space; after the last word this lands beyond the end of the text, which ends
    // the loop.
    start = end + 1;
  }
  // The loop writes a line only when the next word overflows it, so the last one is still pending
  // here. Empty text comes out as a single newline.
  out += (first ? "" : std::string(indent, ' ')) + line + "\n";
  return out;
}

// The case of the first letter is the whole test, so an option's name must not start with a
// capital. The cast is needed because isupper is undefined for negative char values.
bool Setting::Positional() const { return std::isupper(static_cast<unsigned char>(name[0])) != 0; }

// Adds the dashes without looking at the name, so an argument would come out as --FILE;
// OptionsHelp skips arguments before it calls this.
std::string Setting::Option() const { return "--" + std::string(name); }

const std::vector<CommandSettings>& AllCommandSettings() { return kCommands; }

// The match is exact, including case. The pointer refers into kCommands, so the caller must not
// free it, and must check it for null before use.
const std::vector<Setting>* CommandSettingsOf(const std::string& command) {
  for (const CommandSettings& entry : kCommands) {
    if (command == entry.command) return &entry.settings;
  }
  return nullptr;
}

// Returns the station's table, not kFlash, because one configuration file serves both commands;
// rows that flash ignores carry stationOnly.
const std::vector<Setting>& FlashSettingKeys() { return kStation; }

// This also finds "config", which no file may set, so a caller reading a file has to check
// InFile() too, as FindFileKey does. The result points into kStation, and FileSetting keeps such
// pointers.
const Setting* FindFlashSetting(const std::string& name) {
  for (const Setting& setting : kStation) {
    if (name == setting.name) return &setting;
  }
  return nullptr;
}

// The text returned has no subject, because the caller puts the setting's name in front: "retries"
// and "needs a whole number from 0 to 1000, not 'x'" make one sentence. An empty result means that
// the values fit.
std::string ValueProblem(SettingKind kind, const std::vector<std::string>& values) {
  constexpr double kMaxSeconds = 86400;
  constexpr long kMaxCount = 1000;
  // Repeatable settings are settled before the check for a single value, which would refuse a list
  // of two ports.
  if (kind == SettingKind::kTexts) return values.empty() ? "needs at least one value" : "";
  // This refuses an empty list as well, so front() below always has an element to return.
  if (values.size() != 1) return "needs one value, not a list";
  const std::string& text = values.front();
  char* end = nullptr;
  // strtod and strtol set errno on a range error but never clear it, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  switch (kind) {
    case SettingKind::kSeconds: {
      const double seconds = std::strtod(text.c_str(), &end);
      // The whole text must be consumed: "90" fits, while "90s" stops at the s and is refused.
      // Zero fails the lower bound, "1e5" reads as 100000 and exceeds 86400, and "inf" and "nan",
      // which strtod accepts, are caught by isfinite.
      const bool fits = !text.empty() && *end == '\0' && errno == 0 && std::isfinite(seconds) && seconds > 0 &&
                        seconds <= kMaxSeconds;
      return fits ? "" : "needs a number of seconds above 0 and up to 86400, not '" + text + "'";
    }
    case SettingKind::kCount: {
      const long count = std::strtol(text.c_str(), &end, 10);
      // Empty text needs its own check, since strtol would return 0 with end at the terminator and
      // so pass as a valid count. Base 10 reads "010" as 10, and "2.5" is refused because parsing
      // stops at the point.
      const bool fits = !text.empty() && *end == '\0' && errno == 0 && count >= 0 && count <= kMaxCount;
      return fits ? "" : "needs a whole number from 0 to 1000, not '" + text + "'";
    }
    case SettingKind::kSwitch:
      // Only these two lowercase words pass; "yes", "1" and "True" do not. BareText in the
      // settings file reader produces the same two words from a TOML boolean.
      return text == "true" || text == "false" ? "" : "needs true or false, not '" + text + "'";
    case SettingKind::kText:
    case SettingKind::kTexts:
    // Text and plain numbers are accepted here as they are, so a kNumber value still has to be
    // checked by its command. kTexts has already returned above and is listed so that the switch
    // names every kind.
    case SettingKind::kNumber: break;
  }
  return "";
}

// Arguments are left out, so a command's help has to describe them elsewhere. Each entry is a
// column of names followed by the wrapped help text.
std::string OptionsHelp(const std::vector<Setting>& settings) {
  constexpr std::size_t kColumn = 21, kWidth = 80;
  std::string help;
  for (const Setting& setting : settings) {
    if (setting.Positional()) continue;
    // A switch has "" as its value and gets no placeholder. The value is dereferenced to find that
    // out, so a row must never hold a null pointer there.
    std::string names = "  " + std::string(setting.shortName ? std::string(setting.shortName) + ", " : "") +
                        setting.Option() + (*setting.value ? " " + std::string(setting.value) : "");
    // Names of up to 19 characters are padded to column 21, which keeps at least two spaces before
    // the text: "  --port PORT" has 13 and gets 8 more. Longer ones, such as "  --station-name
    // NAME" with 21, stand on their own line, and the text starts on the next one at the same
    // column.
    names += names.size() + 1 < kColumn ? std::string(kColumn - names.size(), ' ') : "\n" + std::string(kColumn, ' ');
    // The cursor is already at kColumn here, which is why WrapText leaves its first line without
    // an indent; its final newline ends the entry.
    help += names + WrapText(setting.help, kColumn, kWidth);
  }
  return help;
}

// Goes through kFlash only, so a variable given to one of the station's own rows would not be
// listed. The names are joined with commas in table order, starting "VELMORA_PORT, VELMORA_FILE".
std::string EnvironmentHelp() {
  std::string names;
  for (const Setting& setting : kFlash) {
    if (setting.environment) names += (names.empty() ? "" : ", ") + std::string(setting.environment);
  }
  return names;
}

}  // namespace velmora::cli
