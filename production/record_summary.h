#pragma once
// Reading the production record back: totals per result, per station and
// per firmware, and the records as CSV for a spreadsheet (RFC 4180).

#include <cstddef>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::production {

struct RecordSummary {
  std::size_t records = 0;
  std::map<std::string, std::size_t> perResult;    // "ok", "no-progress", ...
  std::map<std::string, std::size_t> perStation;
  std::map<std::string, std::size_t> perFirmware;  // "NAME (sha256 PREFIX)"
  std::vector<std::string> problems;               // "line 12: not a record (...)"
};

// Reads records from in, those at or after since (an ISO 8601 prefix such as
// "2026-12-15" or "2026-12-15T08:00"; empty: all). A line longer than
// kMaxLine or one that is not a record is counted as a problem, not read.
inline constexpr std::size_t kMaxRecordLine = 64 * 1024;
RecordSummary SummarizeRecords(std::istream& in, const std::string& since, std::ostream* csv);

// text as one RFC 4180 field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

}  // namespace velmora::production
