#pragma once
// Reading the production record back: boards per result (by the attempt that
// decided each), retried attempts apart, boards per station and per firmware,
// and the records as CSV for a spreadsheet (RFC 4180).

#include <cstddef>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "production/record_limits.h"
#include "production/utc_time.h"

namespace velmora::production {

// Lines that are not records are all counted; only the first few are named.
inline constexpr std::size_t kNamedProblems = 20;

struct RecordSummary {
  std::size_t records = 0;                         // records read
  std::size_t boards = 0;                          // boards they decided
  std::map<std::string, std::size_t> perResult;    // boards: "ok", "no-progress", ...
  std::map<std::string, std::size_t> retried;      // attempts retried afterwards, per result
  std::map<std::string, std::size_t> perStation;   // boards
  std::map<std::string, std::size_t> perFirmware;  // boards: "NAME (sha256 PREFIX)"
  std::size_t problemLines = 0;                    // lines that are not records
  std::vector<std::string> problems;               // the first of them: "line 12: not a record (...)"
};

// Reads records from in, those at or after since (all without it). A line
// longer than kMaxRecordLine (record_limits.h), one that is not JSON, or one
// whose fields have the wrong kind is counted as a problem, not read. A record with "final":
// false is an attempt that was retried; one with true, or without the field
// (logs written before it existed), decided its board. With csv, each record
// read is also a CSV row there; reading stops once csv fails.
RecordSummary SummarizeRecords(std::istream& in, std::optional<UtcTime> since, std::ostream* csv);

// text as one RFC 4180 field: quoted when it holds a comma, a quote or a line
// break, and after a ' when it starts like a formula (=, +, -, @, tab or
// carriage return), so that a spreadsheet shows it rather than runs it.
std::string CsvField(const std::string& text);

}  // namespace velmora::production
