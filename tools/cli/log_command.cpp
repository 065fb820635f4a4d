// velmora-cli log summary: the production record read back.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/platform.h"
#include "production/display_text.h"
#include "production/record_summary.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"

namespace velmora::cli {

namespace {

constexpr char kLogUsage[] =
    "usage: velmora-cli log summary FILE [--since TIME] [--csv]\n"
    "\n"
    "Reads a production record (flash --log FILE) and prints the boards per\n"
    "result (each counted by the attempt that decided it, retried attempts\n"
    "apart), per station and per firmware; --csv prints the records as CSV\n"
    "(RFC 4180) for a spreadsheet instead, a cell that starts with =, +, -, @,\n"
    "a tab or a carriage return after a ' so that it is not run as a formula.\n"
    "--since keeps the records at or after TIME: a date (2026-12-15) or a time\n"
    "(2026-12-15T08:00, 2026-12-15 08:00:30, 2026-12-15T08:00+01:00); a time\n"
    "without Z or an offset is UTC, as the record's times are.\n"
    "Lines that are not records are counted, and the first 20 named on\n"
    "standard error.\n"
    "\n"
    "exit codes: 0 read; 1 the file holds lines that are not records; 2 usage,\n"
    "the file cannot be read, or the output cannot be written.\n";

// Totals come out in the map's key order. The key is padded to 40 bytes so the counts line up; a
// longer key is not cut and pushes its count to the right.
void PrintTotals(const char* title, const std::map<std::string, std::size_t>& totals) {
  std::printf("%s:\n", title);
  for (const auto& [key, count] : totals) {
    std::printf("  %-40s %zu\n", key.empty() ? "(none)" : production::ShownText(key).c_str(), count);
  }
}

// 1 gives "1 board"; 0 and 2 give "0 boards" and "2 boards".
std::string Counted(std::size_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// Takes since as finished text, empty when no limit was given. Boards and records are counted
// apart, since a retried board has more than one record.
void PrintSummary(const production::RecordSummary& summary, const std::string& path, const std::string& since) {
  std::printf("%s in %s%s (%s)\n", Counted(summary.boards, "board").c_str(), production::ShownText(path).c_str(),
              since.empty() ? "" : (" since " + since).c_str(), Counted(summary.records, "record").c_str());
  PrintTotals("per result", summary.perResult);
  if (!summary.retried.empty()) PrintTotals("retried attempts", summary.retried);
  PrintTotals("per station", summary.perStation);
  PrintTotals("per firmware", summary.perFirmware);
}

void PrintProblems(const production::RecordSummary& summary, const std::string& path) {
  const std::string file = production::ShownText(path);
  for (const std::string& problem : summary.problems) PrintError(file + ": " + problem);
  // problems holds only the first few texts, while problemLines counts them all: with 25 bad lines
  // and 20 texts kept, the last line says "and 5 more".
  if (summary.problemLines > summary.problems.size()) {
    PrintError(file + ": and " + std::to_string(summary.problemLines - summary.problems.size()) +
               " more lines that are not records");
  }
}

// Everything printed has reached standard output (a full disk, a closed
// pipe); else one line saying why (errno was cleared before the printing,
// and the first failed write stops it).
bool OutputWritten() {
  // The stream is flushed before stdio, because what it holds may pass through stdout's buffer on
  // its way out.
  std::cout.flush();
  const bool written = std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (written) return true;
  // Copied at once, since building and printing the message can change errno. A zero means no
  // reason is known, and the brackets are left out.
  const int code = errno;
  PrintError(std::string("log: cannot write the summary to standard output") +
             (code ? std::string(" (") + std::strerror(code) + ")" : std::string()));
  return false;
}

}  // namespace

int RunLog(const Args& args) {
  std::string action, path, sinceText;
  bool csv = false;
  CommandLine commandLine("log", kLogUsage);
  commandLine.Bind("ACTION", action);
  commandLine.Bind("FILE", path);
  // The option itself is kept so that an empty --since value is told from no --since at all: the
  // first is a usage error, the second reads the whole record.
  const CLI::Option* sinceGiven = commandLine.Bind("since", sinceText);
  commandLine.Bind("csv", csv);
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  if (action != "summary" || path.empty()) return commandLine.UsageError("say: log summary FILE");
  std::optional<production::UtcTime> since;
  if (sinceGiven->count() > 0 && !(since = production::ParseUtcTime(sinceText))) {
    return commandLine.UsageError("--since \"" + production::ShownText(sinceText) +
                                  "\" is not a date or time; say 2026-12-15, 2026-12-15T08:00 or "
                                  "2026-12-15T08:00+01:00 (without an offset it is UTC)");
  }
  const std::filesystem::path file = std::filesystem::u8path(path);
  // With an error code the check does not throw; a path that is missing or cannot be examined ends
  // in the same usage error as a directory.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    return commandLine.UsageError(production::ShownText(path) +
                                  " is not a record file (a regular file written by flash --log)");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return commandLine.UsageError("cannot read " + production::ShownText(path));
  if (csv) {
    // What is already buffered must leave before the mode of stdout changes under it.
    std::cout.flush();
    PassBytesUnchanged(stdout);  // the rows end with "\r\n" of their own
  }
  errno = 0;
  // A null stream means no CSV. The summary is made in both cases, because the exit code below
  // depends on its problem lines.
  const production::RecordSummary summary = production::SummarizeRecords(in, since, csv ? &std::cout : nullptr);
  if (!csv) PrintSummary(summary, path, since ? production::UtcTimeText(*since) : "");
  // A failed write decides the exit code even when the file also holds bad lines, and those are
  // then not listed.
  if (!OutputWritten()) return kExitUsage;
  PrintProblems(summary, path);
  return summary.problemLines == 0 ? kExitOk : 1;
}

}  // namespace velmora::cli
