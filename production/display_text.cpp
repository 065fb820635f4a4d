#include "production/display_text.h"

#include <algorithm>
#include <cstdarg>

namespace velmora::production {

std::string Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

namespace {

std::string Eta(const BoardProgress& progress) {
  if (progress.sent == 0 || progress.seconds <= 0) return "--:--";  // no rate to tell the time left from
  const double rate = progress.sent / progress.seconds;
  const int left = static_cast<int>((progress.total - progress.sent) / rate);
  return Printf("%d:%02d", left / 60, left % 60);
}

}  // namespace

int Percent(const BoardProgress& progress) {
  return progress.total > 0 ? static_cast<int>(std::uint64_t{progress.sent} * 100 / progress.total) : 100;
}

double Rate(std::uint32_t bytes, double seconds) { return seconds > 0 ? bytes / seconds : 0; }

std::string ProgressFigures(const BoardProgress& progress) {
  return Printf("%3d%%  %u/%u bytes  %.1f KB/s  ETA %s", Percent(progress), progress.sent, progress.total,
                Rate(progress.sent, progress.seconds) / 1000, Eta(progress).c_str());
}

std::string Outcome(const BoardResult& result) { return result.ok ? "done" : "failed: " + result.reason; }

void PrintTable(std::FILE* out, const std::vector<BoardResult>& results) {
  std::size_t portWidth = 4, outcomeWidth = 6;
  for (const BoardResult& r : results) {
    portWidth = std::max(portWidth, r.port.size());
    outcomeWidth = std::max(outcomeWidth, Outcome(r).size());
  }
  const int pw = static_cast<int>(portWidth), ow = static_cast<int>(outcomeWidth);
  std::fprintf(out, "\n%-*s  %-*s  %9s  %8s  %11s  %s\n", pw, "port", ow, "result", "bytes", "time", "rate",
               "attempts");
  for (const BoardResult& r : results) {
    std::fprintf(out, "%-*s  %-*s  %9u  %6.2f s  %6.1f KB/s  %d\n", pw, r.port.c_str(), ow, Outcome(r).c_str(),
                 r.bytes, r.seconds, Rate(r.bytes, r.seconds) / 1000, r.attempts);
  }
}

void DisplayBase::Header(const std::vector<std::string>& ports, bool everyNewPort) {
  std::string list;
  for (const std::string& port : ports) list += (list.empty() ? "" : ", ") + port;
  if (everyNewPort) list += (list.empty() ? "" : ", and ") + std::string("every USB serial port a board is plugged into");
  std::fprintf(human_, "flashing %s (%u bytes; %s) to %s\n", file_.c_str(), total_, firmware_.Line().c_str(),
               list.c_str());
  Flush();
}

void DisplayBase::Note(const std::string& text) { std::fprintf(stderr, "velmora-cli: %s\n", text.c_str()); }

}  // namespace velmora::production
