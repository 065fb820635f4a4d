#include "tools/cli/flash_settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/system_error.h"
#include "platform/platform.h"

namespace velmora::cli {

namespace {

constexpr std::uintmax_t kMaxConfigBytes = 1024 * 1024;
constexpr double kMaxSeconds = 86400;
constexpr long kMaxCount = 1000;

// --port, --ports-from and --all all say which boards: one place gives them all.
bool NamesBoards(const std::string& key) { return key == "port" || key == "ports-from" || key == "all"; }

bool SameGroup(const std::string& a, const std::string& b) { return a == b || (NamesBoards(a) && NamesBoards(b)); }

const SettingKey* FindKey(const std::string& name) {
  for (const SettingKey& key : FlashSettingKeys()) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

std::string KeyList() {
  std::string list;
  for (const SettingKey& key : FlashSettingKeys()) list += (list.empty() ? "" : ", ") + std::string(key.name);
  return list;
}

ExitNow SettingsError(const std::string& message) {
  PrintError("flash: " + message);
  return kExitUsage;
}

// The text without its comments: a # outside quotes ends a line's text.
// CLI11 would also cut at a # inside a quoted value ("line #3"), so it reads
// the text with comments already gone and its own comment mark switched off.
std::string WithoutComments(const std::string& text) {
  std::string kept;
  char quote = 0;
  bool comment = false, escaped = false;
  for (const char c : text) {
    if (c == '\n') {
      quote = 0, comment = false, escaped = false;
    } else if (comment) {
      continue;
    } else if (quote) {
      if (quote == '"' && c == '\\' && !escaped) {
        escaped = true;
        kept += c;
        continue;
      }
      if (c == quote && !escaped) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      comment = true;
      continue;
    }
    escaped = false;
    kept += c;
  }
  return kept;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The number of the first line (from 1) that sets key ("key =" or "\"key\" ="), else 0.
int LineOf(const std::vector<std::string>& lines, const std::string& key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto equals = line.find('=');
    const auto first = line.find_first_not_of(" \t");
    if (equals == std::string::npos || first >= equals) continue;
    std::string name = line.substr(first, line.find_last_not_of(" \t", equals - 1) + 1 - first);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (name == key) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The number of the first line that opens a [section], else 0.
int SectionLine(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto first = lines[i].find_first_not_of(" \t");
    if (first != std::string::npos && lines[i][first] == '[') return static_cast<int>(i) + 1;
  }
  return 0;
}

// Whether the value written on a line has its kind's form: text in quotes
// (a list of them in brackets), numbers and true/false bare. CLI11 hands
// over values without their quotes, so the form is read from the line.
std::string FormProblem(SettingKind kind, const std::string& written) {
  const auto equals = written.find('=');
  const auto first = written.find_first_not_of(" \t", equals == std::string::npos ? 0 : equals + 1);
  const char opening = first == std::string::npos ? '\0' : written[first];
  const bool quoted = opening == '"' || opening == '\'';
  switch (kind) {
    case SettingKind::kText: return quoted ? "" : "takes text in quotes";
    case SettingKind::kTexts: return quoted || opening == '[' ? "" : "takes text in quotes, or a list of them in [ ]";
    case SettingKind::kSeconds:
    case SettingKind::kCount:
    case SettingKind::kSwitch: return quoted ? "takes its value without quotes" : "";
  }
  return "";
}

// Hands CLI11 the settings already read and checked, in place of the file's text.
class CheckedItems final : public CLI::ConfigTOML {
 public:
  explicit CheckedItems(std::vector<CLI::ConfigItem> items) : items_(std::move(items)) {}
  std::vector<CLI::ConfigItem> from_config(std::istream&) const override { return items_; }

 private:
  const std::vector<CLI::ConfigItem> items_;
};

}  // namespace

const std::vector<SettingKey>& FlashSettingKeys() {
  static const std::vector<SettingKey> keys = {
      {"port", "VELMORA_PORT", SettingKind::kTexts, "(none)"},
      {"ports-from", nullptr, SettingKind::kTexts, "(none)"},
      {"all", nullptr, SettingKind::kSwitch, "false"},
      {"file", "VELMORA_FILE", SettingKind::kText, "qor.bin"},
      {"timeout", "VELMORA_TIMEOUT", SettingKind::kSeconds, "(none: wait as long as it takes)"},
      {"retries", "VELMORA_RETRIES", SettingKind::kCount, "0"},
      {"wait", nullptr, SettingKind::kSwitch, "false"},
      {"station", nullptr, SettingKind::kSwitch, "false"},
      {"json", nullptr, SettingKind::kSwitch, "false"},
      {"bell", nullptr, SettingKind::kSwitch, "false"},
      {"log", "VELMORA_LOG", SettingKind::kText, "(none)"},
      {"station-name", "VELMORA_STATION_NAME", SettingKind::kText, "(none)"},
      {"operator", "VELMORA_OPERATOR", SettingKind::kText, "(none)"},
      {"label", nullptr, SettingKind::kText, "(none)"},
      {"before-each", nullptr, SettingKind::kText, "(none)"},
      {"hook-timeout", nullptr, SettingKind::kSeconds, "30"},
      {"verbose", nullptr, SettingKind::kSwitch, "false"},
  };
  return keys;
}

std::string ValueProblem(SettingKind kind, const std::vector<std::string>& values) {
  if (kind == SettingKind::kTexts) return values.empty() ? "needs at least one value" : "";
  if (values.size() != 1) return "needs one value, not a list";
  const std::string& text = values.front();
  char* end = nullptr;
  errno = 0;
  switch (kind) {
    case SettingKind::kSeconds: {
      const double seconds = std::strtod(text.c_str(), &end);
      const bool fits = !text.empty() && *end == '\0' && errno == 0 && std::isfinite(seconds) && seconds > 0 &&
                        seconds <= kMaxSeconds;
      return fits ? "" : "needs a number of seconds above 0 and up to 86400, not '" + text + "'";
    }
    case SettingKind::kCount: {
      const long count = std::strtol(text.c_str(), &end, 10);
      const bool fits = !text.empty() && *end == '\0' && errno == 0 && count >= 0 && count <= kMaxCount;
      return fits ? "" : "needs a whole number from 0 to 1000, not '" + text + "'";
    }
    case SettingKind::kSwitch:
      return text == "true" || text == "false" ? "" : "needs true or false, not '" + text + "'";
    case SettingKind::kText:
    case SettingKind::kTexts: break;
  }
  return "";
}

ExitNow FlashSettings::Prepare(const Args& args) {
  given_ = args;
  arguments_ = args;
  if (const ExitNow exit = ReadEnvironment()) return exit;
  return ReadFile();
}

bool FlashSettings::OnCommandLine(const std::string& key) const {
  for (const std::string& arg : given_) {
    if (arg == "--") break;
    for (const SettingKey& other : FlashSettingKeys()) {
      if (!SameGroup(key, other.name)) continue;
      const std::string option = "--" + std::string(other.name);
      if (arg == option || arg.rfind(option + "=", 0) == 0) return true;
    }
  }
  return false;
}

ExitNow FlashSettings::ReadEnvironment() {
  for (const SettingKey& key : FlashSettingKeys()) {
    if (!key.environment || OnCommandLine(key.name)) continue;
    const char* value = std::getenv(key.environment);
    if (!value || !*value) continue;
    if (const std::string problem = ValueProblem(key.kind, {value}); !problem.empty()) {
      return SettingsError(std::string(key.environment) + " " + problem);
    }
    arguments_.push_back("--" + std::string(key.name) + "=" + value);
    fromEnvironment_[key.name] = key.environment;
  }
  return std::nullopt;
}

ExitNow FlashSettings::ReadFile() {
  // --config FILE or --config=FILE; else the first of the usual places that holds a file.
  bool named = false;
  for (std::size_t i = 0; i < given_.size() && given_[i] != "--"; ++i) {
    if (given_[i] == "--config" && i + 1 < given_.size()) file_ = given_[i + 1], named = true;
    if (given_[i].rfind("--config=", 0) == 0) file_ = given_[i].substr(9), named = true;
  }
  std::error_code error;
  if (!named) {
    for (const std::string& place : {std::string("velmora.toml"), UserConfigFile()}) {
      if (!place.empty() && std::filesystem::exists(std::filesystem::u8path(place), error)) {
        file_ = place;
        break;
      }
    }
  }
  if (file_.empty()) return std::nullopt;
  // Read as the port list is: a regular file of sane size, never a FIFO that would block.
  const std::filesystem::path path = std::filesystem::u8path(file_);
  const auto status = std::filesystem::status(path, error);
  const auto cannot = [this](const std::string& why) {
    return SettingsError("cannot read the configuration file " + file_ + ": " + why);
  };
  if (error) return cannot(error.message());
  if (!std::filesystem::is_regular_file(status)) return cannot("it is not a regular file");
  if (std::filesystem::file_size(path, error) > kMaxConfigBytes || error) return cannot("it is larger than 1 MiB");
  std::ifstream in(path, std::ios::binary);
  std::string text(kMaxConfigBytes, '\0');
  if (!in || (!in.read(text.data(), static_cast<std::streamsize>(text.size())) && !in.eof())) {
    return cannot(SystemErrorText(errno));
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (text.find('\0') != std::string::npos) return cannot("it holds a NUL byte (is it a text file?)");
  // Comments go once, here; the lines serve every message that names one.
  const std::string kept = WithoutComments(text);
  const std::vector<std::string> lines = SplitLines(kept);
  std::istringstream stream(kept);
  std::vector<CLI::ConfigItem> items;
  try {
    CLI::ConfigTOML format;
    format.comment('\0');
    items = format.from_config(stream);
  } catch (const CLI::Error& failure) {
    return SettingsError(file_ + ": " + failure.what());
  }
  for (CLI::ConfigItem& item : items) {
    if (!item.parents.empty() || item.name == "++" || item.name == "--") {
      return SettingsError(file_ + ":" + std::to_string(SectionLine(lines)) +
                           ": sections are not used; write every key at the top of the file");
    }
    const int line = LineOf(lines, item.name);
    const std::string where = file_ + ":" + std::to_string(line) + ": ";
    const SettingKey* key = FindKey(item.name);
    if (!key) {
      return SettingsError(where + "unknown key '" + item.name + "' (the keys are flash's long options: " +
                           KeyList() + ")");
    }
    if (const std::string problem = FormProblem(key->kind, line > 0 ? lines[line - 1] : std::string()); !problem.empty()) {
      return SettingsError(where + item.name + " " + problem);
    }
    if (const std::string problem = ValueProblem(key->kind, item.inputs); !problem.empty()) {
      return SettingsError(where + item.name + " " + problem);
    }
    const bool overridden = OnCommandLine(item.name) ||
                            std::any_of(fromEnvironment_.begin(), fromEnvironment_.end(),
                                        [&](const auto& set) { return SameGroup(set.first, item.name); });
    if (overridden) continue;
    fileLines_[item.name] = line;
    fileItems_.push_back(std::move(item));
  }
  return std::nullopt;
}

void FlashSettings::Attach(CLI::App& table) const {
  table.config_formatter(std::make_shared<CheckedItems>(fileItems_));
  // CLI11 opens the file again only to hand its stream to CheckedItems,
  // which does not read it; with no file, nothing is opened.
  table.set_config("--config", file_);
}

std::string FlashSettings::Origin(const std::string& key) const {
  if (OnCommandLine(key)) return "command line";
  if (const auto found = fromEnvironment_.find(key); found != fromEnvironment_.end()) return found->second;
  if (const auto found = fileLines_.find(key); found != fileLines_.end()) {
    return file_ + ":" + std::to_string(found->second);
  }
  return "default";
}

}  // namespace velmora::cli
