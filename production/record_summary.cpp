#include "production/record_summary.h"

#include "download/json_text.h"

namespace velmora::production {

namespace {

constexpr const char* kCsvColumns[] = {"time",   "station", "operator", "label",   "port",    "device",
                                       "usb_serial", "firmware", "sha256", "attempt", "result", "message",
                                       "bytes",  "seconds"};

std::string Text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return JsonText(value);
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

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

RecordSummary SummarizeRecords(std::istream& in, const std::string& since, std::ostream* csv) {
  RecordSummary summary;
  if (csv) WriteCsvRow(*csv, std::vector<std::string>(std::begin(kCsvColumns), std::end(kCsvColumns)));
  std::string line;
  bool tooLong = false;
  for (std::size_t number = 1; ReadBoundedLine(in, line, tooLong); ++number) {
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (tooLong) {
      summary.problems.push_back(where + "longer than 64 KiB, not a record");
      continue;
    }
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("result") || !record.contains("time")) {
      summary.problems.push_back(where + "not a record");
      continue;
    }
    const std::string time = Text(record["time"]);
    if (!since.empty() && time.compare(0, since.size(), since) < 0) continue;
    const Json firmware = record.value("firmware", Json::object());
    const std::string sha256 = Text(firmware.value("sha256", Json()));
    ++summary.records;
    ++summary.perResult[Text(record["result"])];
    ++summary.perStation[Text(record.value("station", Json()))];
    ++summary.perFirmware[Text(firmware.value("name", Json())) + " (sha256 " + sha256.substr(0, 12) + ")"];
    if (!csv) continue;
    const Json usb = record.value("usb", Json());
    WriteCsvRow(*csv, {time, Text(record.value("station", Json())), Text(record.value("operator", Json())),
                       Text(record.value("label", Json())), Text(record.value("port", Json())),
                       Text(record.value("device", Json())), usb.is_object() ? Text(usb.value("serial", Json())) : "",
                       Text(firmware.value("name", Json())), sha256, Text(record.value("attempt", Json())),
                       Text(record["result"]), Text(record.value("message", Json())),
                       Text(record.value("bytes", Json())), Text(record.value("seconds", Json()))});
  }
  return summary;
}

}  // namespace velmora::production
