#include "production/record_summary.h"

#include "download/json_text.h"

namespace velmora::production {

namespace {

constexpr const char* kCsvColumns[] = {"time",       "station",  "operator", "label",   "port",   "device",
                                       "usb_serial", "firmware", "sha256",   "attempt", "result", "message",
                                       "bytes",      "seconds",  "final"};

// The kind each field of a record must have where it is present; a line
// with any other is not a record. Fields not named here are let through, so
// that a newer record is still read.
enum class Kind { kText, kWholeNumber, kNumber, kTrueOrFalse, kObject, kObjectOrNull };

struct Field {
  const char* name;
  Kind kind;
  const Field* fields = nullptr;  // an object's own fields
  std::size_t fieldCount = 0;
};

constexpr Field kFirmwareFields[] = {{"name", Kind::kText},        {"size", Kind::kWholeNumber},
                                     {"sha256", Kind::kText},      {"check_value", Kind::kText},
                                     {"title", Kind::kText},       {"form", Kind::kText}};
constexpr Field kUsbFields[] = {{"vid", Kind::kText},          {"pid", Kind::kText},     {"serial", Kind::kText},
                                {"manufacturer", Kind::kText}, {"product", Kind::kText}, {"by_id", Kind::kText}};
constexpr Field kRecordFields[] = {
    {"schema", Kind::kWholeNumber},
    {"id", Kind::kText},  // since records are published; older lines have none
    {"time", Kind::kText},
    {"station", Kind::kText},
    {"operator", Kind::kText},
    {"label", Kind::kText},
    {"port", Kind::kText},
    {"device", Kind::kText},
    {"usb", Kind::kObjectOrNull, kUsbFields, std::size(kUsbFields)},
    {"firmware", Kind::kObject, kFirmwareFields, std::size(kFirmwareFields)},
    {"attempt", Kind::kWholeNumber},
    {"result", Kind::kText},
    {"message", Kind::kText},
    {"bytes", Kind::kWholeNumber},
    {"seconds", Kind::kNumber},
    {"velmora", Kind::kText},
    {"host", Kind::kText},
    {"final", Kind::kTrueOrFalse},
};

bool HasKind(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::kText: return value.is_string();
    case Kind::kWholeNumber: return value.is_number_unsigned();
    case Kind::kNumber: return value.is_number();
    case Kind::kTrueOrFalse: return value.is_boolean();
    case Kind::kObject: return value.is_object();
    case Kind::kObjectOrNull: return value.is_object() || value.is_null();
  }
  return false;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kText: return "text";
    case Kind::kWholeNumber: return "a whole number";
    case Kind::kNumber: return "a number";
    case Kind::kTrueOrFalse: return "true or false";
    case Kind::kObject: return "an object";
    case Kind::kObjectOrNull: return "an object or null";
  }
  return "";
}

// What a value is, for a message: short values as they are written.
std::string Described(const Json& value) {
  if (value.is_string()) return "text";
  if (value.is_array()) return "a list";
  if (value.is_object()) return "an object";
  return JsonText(value);  // null, true, false or a number
}

// "NAME is WHAT, not KIND" for the first field of object with the wrong
// kind, else empty.
std::string WrongKind(const Json& object, const Field* fields, std::size_t count, const std::string& outer) {
  for (const Field* field = fields; field != fields + count; ++field) {
    const auto value = object.find(field->name);
    if (value == object.end()) continue;
    const std::string name = outer + field->name;
    if (!HasKind(*value, field->kind)) return name + " is " + Described(*value) + ", not " + KindName(field->kind);
    if (field->fields && value->is_object()) {
      if (std::string wrong = WrongKind(*value, field->fields, field->fieldCount, name + "."); !wrong.empty()) {
        return wrong;
      }
    }
  }
  return {};
}

std::string Text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return JsonText(value);
}

// A line read as a record, or why it is not one.
struct Reading {
  Json record;
  UtcTime time{};
  std::string problem;  // empty: a record
};

Reading ReadRecord(const std::string& line) {
  Reading reading;
  reading.record = Json::parse(line, nullptr, false);
  if (reading.record.is_discarded() || !reading.record.is_object()) {
    reading.problem = "not a record";
    return reading;
  }
  for (const char* required : {"time", "result"}) {
    if (!reading.record.contains(required)) {
      reading.problem = std::string("not a record (no ") + required + ")";
      return reading;
    }
  }
  const std::string wrong = WrongKind(reading.record, kRecordFields, std::size(kRecordFields), "");
  if (!wrong.empty()) {
    reading.problem = "not a record (" + wrong + ")";
    return reading;
  }
  const std::optional<UtcTime> time = ParseUtcTime(reading.record["time"].get<std::string>());
  if (!time) {
    reading.problem = "not a record (time is not an ISO 8601 time)";
    return reading;
  }
  reading.time = *time;
  return reading;
}

// A record cut short (a full disk, a kill) and the next one appended to it on
// the same line, as logs written without a line break after a torn write
// hold: the whole record is the one that starts last (every record starts
// with its schema; inside a text the quotes would be escaped).
bool ReadTornRecord(const std::string& line, Reading& reading) {
  const std::size_t start = line.rfind("{\"schema\":");
  if (start == std::string::npos || start == 0) return false;
  Reading tail = ReadRecord(line.substr(start));
  if (!tail.problem.empty()) return false;
  reading = std::move(tail);
  return true;
}

// The next line, keeping at most kMaxRecordLine bytes of it (the rest is
// skipped, and tooLong says so): a file without line breaks never fills memory.
bool ReadBoundedLine(std::istream& in, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  std::streambuf* buffer = in.rdbuf();
  int c = buffer->sbumpc();
  if (c == std::char_traits<char>::eof()) return false;
  for (; c != std::char_traits<char>::eof() && c != '\n'; c = buffer->sbumpc()) {
    if (line.size() < kMaxRecordLine) {
      line += static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
  return true;
}

void WriteCsvRow(std::ostream& csv, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) csv << (i ? "," : "") << CsvField(fields[i]);
  csv << "\r\n";
}

void WriteCsvRecord(std::ostream& csv, const Json& record) {
  const Json firmware = record.value("firmware", Json::object());
  const Json usb = record.value("usb", Json());
  WriteCsvRow(csv, {Text(record["time"]), Text(record.value("station", Json())), Text(record.value("operator", Json())),
                    Text(record.value("label", Json())), Text(record.value("port", Json())),
                    Text(record.value("device", Json())), usb.is_object() ? Text(usb.value("serial", Json())) : "",
                    Text(firmware.value("name", Json())), Text(firmware.value("sha256", Json())),
                    Text(record.value("attempt", Json())), Text(record["result"]),
                    Text(record.value("message", Json())), Text(record.value("bytes", Json())),
                    Text(record.value("seconds", Json())), Text(record.value("final", Json()))});
}

void Count(RecordSummary& summary, const Json& record) {
  ++summary.records;
  const std::string result = Text(record["result"]);
  if (!record.value("final", true)) {
    ++summary.retried[result];
    return;
  }
  const Json firmware = record.value("firmware", Json::object());
  ++summary.boards;
  ++summary.perResult[result];
  ++summary.perStation[Text(record.value("station", Json()))];
  ++summary.perFirmware[Text(firmware.value("name", Json())) + " (sha256 " +
                        Text(firmware.value("sha256", Json())).substr(0, 12) + ")"];
}

void AddProblem(RecordSummary& summary, std::size_t number, const std::string& problem) {
  ++summary.problemLines;
  if (summary.problems.size() < kNamedProblems) {
    summary.problems.push_back("line " + std::to_string(number) + ": " + problem);
  }
}

}  // namespace

std::string CsvField(const std::string& text) {
  const bool formula = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
  const std::string cell = formula ? "'" + text : text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

RecordSummary SummarizeRecords(std::istream& in, std::optional<UtcTime> since, std::ostream* csv) {
  RecordSummary summary;
  if (csv) WriteCsvRow(*csv, std::vector<std::string>(std::begin(kCsvColumns), std::end(kCsvColumns)));
  std::string line;
  bool tooLong = false;
  for (std::size_t number = 1; (!csv || *csv) && ReadBoundedLine(in, line, tooLong); ++number) {
    if (line.empty()) continue;
    if (tooLong) {
      AddProblem(summary, number, "longer than 64 KiB, not a record");
      continue;
    }
    Reading reading = ReadRecord(line);
    if (!reading.problem.empty()) {
      const bool torn = ReadTornRecord(line, reading);
      AddProblem(summary, number, torn ? "a record cut short, then a whole one that was read" : reading.problem);
      if (!torn) continue;
    }
    if (since && reading.time < *since) continue;
    Count(summary, reading.record);
    if (csv) WriteCsvRecord(*csv, reading.record);
  }
  return summary;
}

}  // namespace velmora::production
