#include "tools/cli/settings_file.h"

#include <algorithm>
#include <charconv>
#include <sstream>

// The errors come back as values (parse_result), not as exceptions; the
// wide-path overloads and the writers are not needed: the file's bytes are
// read by config_file.h and only parsed here.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#include <toml++/toml.h>

#include "production/display_text.h"

namespace velmora::cli {

namespace {

const Setting* FindFileKey(const std::string& name) {
  const Setting* setting = FindFlashSetting(name);
  return setting && setting->InFile() ? setting : nullptr;
}

std::string FileKeyList() {
  std::string list;
  for (const Setting& setting : FlashSettingKeys()) {
    if (setting.InFile()) list += (list.empty() ? "" : ", ") + std::string(setting.name);
  }
  return list;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

std::string Where(const std::string& path, const toml::source_position& at) {
  return path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
}

// A value written bare where its kind wants another form (label = line 3,
// station = yes) is a TOML syntax error; said in the setting's own terms,
// or empty when the line is not such a setting.
std::string BareValueProblem(const std::string& line) {
  const auto equals = line.find('=');
  if (equals == std::string::npos) return {};
  const Setting* setting = FindFileKey(Trimmed(line.substr(0, equals)));
  std::string value = line.substr(equals + 1);
  value = Trimmed(value.substr(0, value.find('#')));
  if (!setting || value.empty() || std::string("\"'[{").find(value[0]) != std::string::npos) return {};
  const std::string name = setting->name;
  switch (setting->kind) {
    case SettingKind::kText: return name + " takes text in quotes: " + name + " = \"" + value + "\"";
    case SettingKind::kTexts: return name + " takes text in quotes, or a list of them in [ ]";
    default: {
      const std::string problem = ValueProblem(setting->kind, {value});
      return problem.empty() ? std::string() : name + " " + problem;
    }
  }
}

const char* KindName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "text";
    case toml::node_type::integer:
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::array: return "a list";
    case toml::node_type::table: return "a table";
    default: return "a date or time";
  }
}

// A bare value as the command line would give it, or false for a string,
// list, table or date.
bool BareText(const toml::node& node, std::string& text) {
  if (const auto* integer = node.as_integer()) {
    text = std::to_string(integer->get());
  } else if (const auto* number = node.as_floating_point()) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, number->get());
    text.assign(buffer, written.ptr);
  } else if (const auto* flag = node.as_boolean()) {
    text = flag->get() ? "true" : "false";
  } else {
    return false;
  }
  return true;
}

// The values of node for setting, or the problem (without its place).
std::string Values(const Setting& setting, const toml::node& node, const std::string& path,
                   std::vector<std::string>& values, std::string& place) {
  const std::string name = setting.name;
  const auto* list = node.as_array();
  switch (setting.kind) {
    case SettingKind::kText:
      if (list) return name + " needs one value, not a list";
      if (!node.is_string()) return name + " takes text in quotes, not " + KindName(node);
      values.push_back(node.as_string()->get());
      return {};
    case SettingKind::kTexts:
      if (node.is_string()) {
        values.push_back(node.as_string()->get());
        return {};
      }
      if (!list) return name + " takes text in quotes, or a list of them in [ ], not " + KindName(node);
      for (const toml::node& element : *list) {
        if (!element.is_string()) {
          std::string shown;
          place = Where(path, element.source().begin);
          return name + "'s list holds " + (BareText(element, shown) ? shown + ", " : std::string()) +
                 KindName(element) + ", where each value is text in quotes";
        }
        values.push_back(element.as_string()->get());
      }
      if (const std::string problem = ValueProblem(setting.kind, values); !problem.empty()) return name + " " + problem;
      return {};
    default: {
      if (list) return name + " needs one value, not a list";
      if (node.is_string()) return name + " takes its value without quotes";
      std::string text;
      if (!BareText(node, text)) return name + " cannot be " + KindName(node);
      values.push_back(text);
      const std::string problem = ValueProblem(setting.kind, values);
      return problem.empty() ? "" : name + " " + problem;
    }
  }
}

// The names of the control characters in text, as a person knows them
// ("a tab (\t)"), joined with "and"; empty when it holds none.
std::string ControlCharacters(const std::string& text) {
  std::string names;
  std::string seen;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) || seen.find(c) != std::string::npos) continue;
    seen += c;
    const std::string shown = production::ShownText(std::string(1, c));
    const std::string name = c == '\t' ? "a tab" : c == '\r' ? "a carriage return" : c == '\n' ? "a line break"
                           : c == '\b' ? "a backspace" : c == '\f' ? "a form feed" : "a control character";
    names += (names.empty() ? "" : " and ") + name + " (" + shown + ")";
  }
  return names;
}

// A file's name that holds control characters, which no file a person means
// to name does: in TOML's "double quotes" a backslash starts an escape, so a
// Windows path written there (log = "C:\temp\rec.jsonl") reads as a tab and
// a carriage return. Said with the fix, single quotes; empty when the values
// are fine. place is set to the first such value's position.
std::string PathProblem(const Setting& setting, const toml::node& node, const std::string& path, std::string& place) {
  if (setting.completes != Completes::kFile) return {};
  std::vector<const toml::node*> values;
  if (const auto* list = node.as_array()) {
    for (const toml::node& element : *list) values.push_back(&element);
  } else {
    values.push_back(&node);
  }
  for (const toml::node* value : values) {
    const std::string* text = value->is_string() ? &value->as_string()->get() : nullptr;
    const std::string found = text ? ControlCharacters(*text) : std::string();
    if (found.empty()) continue;
    place = Where(path, value->source().begin);
    const std::string name = setting.name;
    const std::string problem = name + "'s file name holds " + found + ": in \"double quotes\" TOML reads a backslash "
                                "as the start of an escape; write a Windows path in 'single quotes', where a backslash "
                                "is a backslash";
    // The value as it was most likely written, in single quotes instead:
    // each of TOML's short escapes spelt out again.
    std::string written;
    for (const char c : *text) {
      const char* escape = c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\b' ? "\\b"
                         : c == '\f' ? "\\f" : nullptr;
      if (escape) written += escape; else written += c;
    }
    if (ControlCharacters(written).empty() && written.find('\'') == std::string::npos) {
      return problem + ": " + name + " = '" + written + "'";
    }
    return problem + " (it reads as \"" + production::ShownText(*text) + "\")";
  }
  return {};
}

// The station's [slots] table ("1-1.3" = "A1"), in the file's order, as
// --slot values (PLACE=NAME); problem names the line of a value that is not text.
std::vector<std::string> SlotValues(const toml::table& table, const std::string& path, std::string& problem) {
  std::vector<std::pair<toml::source_position, std::string>> slots;
  for (const auto& [key, node] : table) {
    if (!node.is_string()) {
      problem = Where(path, key.source().begin) + "[slots] names each slot with text in quotes: \"" +
                std::string(key.str()) + "\" = \"A1\", not " + KindName(node);
      return {};
    }
    // A slot's value reaches the options as PLACE=NAME, split at the last '=',
    // so the place may hold one and the name may not.
    if (node.as_string()->get().find('=') != std::string::npos) {
      problem = Where(path, node.source().begin) + "[slots] \"" + std::string(key.str()) +
                "\": a slot's name may not hold '='";
      return {};
    }
    slots.emplace_back(key.source().begin, std::string(key.str()) + "=" + node.as_string()->get());
  }
  std::sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) {
    return a.first.line != b.first.line ? a.first.line < b.first.line : a.first.column < b.first.column;
  });
  std::vector<std::string> values;
  for (const auto& slot : slots) values.push_back(slot.second);
  return values;
}

}  // namespace

bool ReadSettingsText(const std::string& path, std::string_view text, std::vector<FileSetting>& settings,
                      std::string& error) {
  const std::vector<std::string> lines = Lines(text);
  const auto lineAt = [&lines](std::size_t number) {
    return number >= 1 && number <= lines.size() ? lines[number - 1] : std::string();
  };
  toml::parse_result parsed = toml::parse(text, std::string_view(path));
  if (!parsed) {
    const toml::source_position at = parsed.error().source().begin;
    if (const std::string problem = BareValueProblem(lineAt(at.line)); !problem.empty()) {
      error = Where(path, at) + problem;
    } else {
      error = Where(path, at) + std::string(parsed.error().description());
    }
    return false;
  }
  // The table keeps its keys sorted; problems and lists are taken in the file's order.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : parsed.table()) entries.emplace_back(&key, &node);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& x = a.first->source().begin;
    const auto& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  for (const auto& [key, node] : entries) {
    const toml::source_position at = key->source().begin;
    const std::string name(key->str());
    if (name == "slots" && node->is_table()) {
      std::string problem;
      FileSetting slots{FindFileKey("slot"), SlotValues(*node->as_table(), path, problem), static_cast<int>(at.line),
                        static_cast<int>(at.column)};
      if (!problem.empty()) {
        error = problem;
        return false;
      }
      settings.push_back(std::move(slots));
      continue;
    }
    if (node->is_table() && !node->as_table()->is_inline()) {
      const std::string line = Trimmed(lineAt(at.line));
      error = Where(path, at) +
              (!line.empty() && line[0] == '['
                   ? "sections are not used; write every key at the top of the file"
                   : "dotted keys are not used (" + name + ". ...); write every key as it is, at the top of the file");
      return false;
    }
    const Setting* setting = FindFileKey(name);
    if (!setting) {
      error = Where(path, at) + "unknown key '" + name + "' (the keys are flash's long options: " + FileKeyList() + ")";
      return false;
    }
    FileSetting found{setting, {}, static_cast<int>(at.line), static_cast<int>(at.column)};
    std::string place = Where(path, node->source().begin);
    if (const std::string problem = Values(*setting, *node, path, found.values, place); !problem.empty()) {
      error = place + problem;
      return false;
    }
    if (const std::string problem = PathProblem(*setting, *node, path, place); !problem.empty()) {
      error = place + problem;
      return false;
    }
    settings.push_back(std::move(found));
  }
  return true;
}

}  // namespace velmora::cli
