// velmora-cli log summary: the production record read back.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "production/record_summary.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"

namespace velmora::cli {

namespace {

constexpr char kLogUsage[] =
    "usage: velmora-cli log summary FILE [--since TIME] [--csv]\n"
    "\n"
    "Reads a production record (flash --log FILE) and prints the totals per\n"
    "result, per station and per firmware; --since keeps the records at or after\n"
    "TIME, an ISO 8601 prefix in UTC such as 2026-12-15 or 2026-12-15T08:00;\n"
    "--csv prints the records as CSV (RFC 4180) for a spreadsheet instead.\n"
    "Lines that are not records are counted and named on standard error.\n"
    "\n"
    "exit codes: 0 read; 1 the file holds lines that are not records; 2 usage,\n"
    "or the file cannot be read.\n";

void PrintTotals(const char* title, const std::map<std::string, std::size_t>& totals) {
  std::printf("%s:\n", title);
  for (const auto& [key, count] : totals) std::printf("  %-40s %zu\n", key.empty() ? "(none)" : key.c_str(), count);
}

}  // namespace

int RunLog(const Args& args) {
  std::string action, path, since;
  bool csv = false;
  CommandLine commandLine("log", kLogUsage);
  commandLine.Options().add_option("ACTION", action);
  commandLine.Options().add_option("FILE", path);
  commandLine.Options().add_option("--since", since);
  commandLine.Options().add_flag("--csv", csv);
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  if (action != "summary" || path.empty()) return commandLine.UsageError("say: log summary FILE");
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    return commandLine.UsageError(path + " is not a record file (a regular file written by flash --log)");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return commandLine.UsageError("cannot read " + path);
  const production::RecordSummary summary = production::SummarizeRecords(in, since, csv ? &std::cout : nullptr);
  std::cout.flush();
  if (!csv) {
    std::printf("%zu records in %s%s\n", summary.records, path.c_str(), since.empty() ? "" : (" since " + since).c_str());
    PrintTotals("per result", summary.perResult);
    PrintTotals("per station", summary.perStation);
    PrintTotals("per firmware", summary.perFirmware);
  }
  for (const std::string& problem : summary.problems) PrintError(path + ": " + problem);
  return summary.problems.empty() ? kExitOk : 1;
}

}  // namespace velmora::cli
