/*
 * Merges the command line, the environment and one configuration file into a single argument list
 * for a flash run. Prepare finds the file, then turns variables and after them file entries into
 * options, leaving out keys that a stronger source has set. The order of its steps matters:
 * ReadFile relies on the keys ReadEnvironment recorded and on where FindFile found the file, as
 * one from the current folder may not give certain settings. Origin answers later from the same
 * records.
 */
#include "tools/cli/flash_settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"
#include "production/display_text.h"
#include "tools/cli/settings_file.h"
#include "tools/cli/text_encoding.h"

namespace velmora::cli {

namespace {

// --port, --ports-from and --all all say which boards: one place gives them all.
bool NamesBoards(const std::string& key) { return key == "port" || key == "ports-from" || key == "all"; }

// Whether a publish URL carries a user (mqtt://USER@HOST/...): the run would
// send that user's password to the broker it names.
bool UrlNamesUser(const std::vector<std::string>& values) {
  for (const std::string& url : values) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    if (url.substr(start, url.find('/', start) - start).find('@') != std::string::npos) return true;
  }
  return false;
}

// With --all on the command line, a port from the environment or the file is dropped as well, not
// added to it.
bool SameGroup(const std::string& a, const std::string& b) { return a == b || (NamesBoards(a) && NamesBoards(b)); }

ExitNow SettingsError(const std::string& message) {
  PrintError("flash: " + message);
  return kExitUsage;
}

// The error_code form makes a path that cannot be examined count as absent instead of throwing. An
// empty path is absent too.
bool Exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(std::filesystem::u8path(path), error);
}

// Compares the files and not their spelling, so a relative name or a link to the same file
// matches.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return Exists(a) && Exists(b) &&
         std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), error);
}

}  // namespace

ExitNow FlashSettings::Prepare(const Args& args) {
  given_ = args;
  if (const ExitNow exit = FindFile()) return exit;
  if (const ExitNow exit = ReadEnvironment()) return exit;
  if (const ExitNow exit = ReadFile()) return exit;
  // Added before a "--", if any, so that they stay options.
  arguments_ = given_;
  const auto end = std::find(arguments_.begin(), arguments_.end(), "--");
  // For "a.bin -- b" and an added "--port=P" the result is "a.bin --port=P -- b". Without a "--"
  // the options go at the end.
  arguments_.insert(end, added_.begin(), added_.end());
  return std::nullopt;
}

// Goes through the whole table and not just this key, because another key of its group counts as
// well. Needs given_, which Prepare sets first.
bool FlashSettings::OnCommandLine(const std::string& key) const {
  for (const std::string& arg : given_) {
    if (arg == "--") break;
    for (const Setting& other : FlashSettingKeys()) {
      if (!SameGroup(key, other.name)) continue;
      const std::string option = other.Option();
      // The "=" in the prefix keeps "--ports-from=x" from passing as "--port".
      if (arg == option || arg.rfind(option + "=", 0) == 0 || (other.shortName && arg == other.shortName)) return true;
    }
  }
  return false;
}

bool FlashSettings::SetAbove(const std::string& key) const {
  return OnCommandLine(key) || std::any_of(fromEnvironment_.begin(), fromEnvironment_.end(),
                                           [&](const auto& set) { return SameGroup(set.first, key); });
}

void FlashSettings::Add(const Setting& setting, const std::string& value) {
  // --key=value keeps a value that starts with a dash a value; an empty one
  // goes apart, as CLI11 reads "--key=" as no value at all.
  if (value.empty()) {
    added_.insert(added_.end(), {setting.Option(), value});
  } else {
    added_.push_back(setting.Option() + "=" + value);
  }
}

ExitNow FlashSettings::FindFile() {
  // --config FILE or --config=FILE, once; else the first of the usual places that holds a file.
  int named = 0;
  for (std::size_t i = 0; i < given_.size() && given_[i] != "--"; ++i) {
    std::string name;
    if (given_[i] == "--config") {
      // A following word that starts with "--" is taken for the next option, so a forgotten name
      // is reported. A file really named that way can be given as --config=NAME.
      if (i + 1 == given_.size() || given_[i + 1].rfind("--", 0) == 0) {
        return SettingsError("--config needs the configuration file's name: --config FILE");
      }
      name = given_[++i];
    } else if (given_[i].rfind("--config=", 0) == 0) {
      name = given_[i].substr(9);
    } else {
      continue;
    }
    if (name.empty()) return SettingsError("--config needs the configuration file's name, not an empty one");
    // file_ is assigned only after this test, so the message can still show the first name.
    if (++named > 1) {
      return SettingsError("--config is given twice (" + file_ + " and " + name +
                           "); settings come from one file: name one");
    }
    file_ = name;
  }
  // place_ keeps its initial kNamed here, which lifts the current-folder limits in ReadFile.
  if (named) return std::nullopt;
  const std::string user = UserConfigFile();
  if (Exists("velmora.toml")) {
    file_ = "velmora.toml";
    // The user's own file, with the program started in its folder.
    place_ = SameFile(file_, user) ? Place::kUser : Place::kFolder;
  } else if (Exists(user)) {
    file_ = user;
    place_ = Place::kUser;
  }
  return std::nullopt;
}

ExitNow FlashSettings::ReadEnvironment() {
  for (const Setting& setting : FlashSettingKeys()) {
    // Skipped before its value is checked: a bad variable is no error when the command line
    // overrides it.
    if (!setting.environment || OnCommandLine(setting.name)) continue;
    const char* value = std::getenv(setting.environment);
    // A variable set to nothing counts as unset and is not recorded, so the file's value can still
    // apply.
    if (!value || !*value) continue;
    if (const std::string problem = ValueProblem(setting.kind, {value}); !problem.empty()) {
      return SettingsError(std::string(setting.environment) + " " + problem);
    }
    Add(setting, value);
    fromEnvironment_[setting.name] = setting.environment;
  }
  return std::nullopt;
}

ExitNow FlashSettings::ReadFile() {
  if (file_.empty()) return std::nullopt;
  std::string text, why;
  if (!ReadConfigFile(file_, text, why)) {
    return SettingsError("cannot read the configuration file " + file_ + ": " + why);
  }
  PrintError("settings read from " + production::ShownText(file_) +
             (place_ == Place::kFolder ? " (in the current folder)" : ""));
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a byte-order mark, as some editors write
  if (const std::string problem = WideTextProblem(text); !problem.empty()) {
    return SettingsError("cannot read the configuration file " + file_ + ": " + problem);
  }
  if (text.find('\0') != std::string::npos) {
    return SettingsError("cannot read the configuration file " + file_ + ": it holds a NUL byte (is it a text file?)");
  }
  std::vector<FileSetting> settings;
  if (std::string error; !ReadSettingsText(file_, text, settings, error)) return SettingsError(error);
  // Runs over the whole file before anything is added. It does not ask SetAbove, so a barred
  // setting in a current-folder file stops the run even if the command line overrides it.
  for (const FileSetting& found : settings) {
    const Setting& setting = *found.setting;
    if (place_ != Place::kFolder) continue;
    std::string why;
    if (setting.source == SettingSource::kTrustedFile) why = " runs a program";
    if (setting.source == SettingSource::kSecretFile) why = " carries credentials or says whom to trust with them";
    if (setting.source == SettingSource::kWrittenFile) why = " names a file that records are appended to";
    if (setting.source == SettingSource::kOpensNetwork) why = " can open the station to the network";
    if (setting.source == SettingSource::kAnyFileNoUser && UrlNamesUser(found.values)) {
      why = " names a user, whose password would go to the broker that file names";
    }
    if (!why.empty()) {
      const std::string user = UserConfigFile();
      return SettingsError(file_ + ":" + std::to_string(found.line) + ":" + std::to_string(found.column) + ": " +
                           setting.name + why +
                           ", so it is not taken from a velmora.toml that merely sits in the "
                           "current folder; give it with " + setting.Option() + ", in a file named with --config" +
                           (user.empty() ? "" : ", or in your own " + user));
    }
  }
  for (const FileSetting& found : settings) {
    // A key set above loses all its file values; lists are replaced, not joined. Otherwise each
    // value becomes an option of its own.
    if (SetAbove(found.setting->name)) continue;
    for (const std::string& value : found.values) Add(*found.setting, value);
    fileLines_[found.setting->name] = found.line;
  }
  return std::nullopt;
}

// Asks in order of precedence. The command line is matched by group, so with --all given the
// origin of "port" is "command line" too.
std::string FlashSettings::Origin(const std::string& key) const {
  if (OnCommandLine(key)) return "command line";
  if (const auto found = fromEnvironment_.find(key); found != fromEnvironment_.end()) return found->second;
  if (const auto found = fileLines_.find(key); found != fileLines_.end()) {
    return file_ + ":" + std::to_string(found->second);
  }
  return "default";
}

}  // namespace velmora::cli
