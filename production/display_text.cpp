/*
 * Turns board progress and results into terminal text: progress figures, outcomes, the summary
 * table, the opening line and notes. Printf formats the pieces, while ShownText escapes strings
 * for display and relies on Utf8Length to tell whole characters from stray bytes. The free
 * functions keep no state between calls; Header ends in Flush, which records a failed write to
 * standard output.
 */
#include "production/display_text.h"

#include <algorithm>
#include <cstdarg>

namespace velmora::production {

// The result holds at most 511 bytes; vsnprintf cuts off anything longer.
std::string Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

namespace {

// The length of the UTF-8 sequence at text[at], or 0 when none starts there.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  // Past the end this reads 0, which is no continuation byte, so a sequence cut short by the end
  // of the text yields 0.
  const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
  else return 0;
  if (lead == 0xe0) low = 0xa0;       // no overlong forms
  else if (lead == 0xed) high = 0x9f;  // no surrogates
  else if (lead == 0xf0) low = 0x90;
  else if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

// Assumes the average rate so far holds: 250000 of 1000000 bytes in 10 s is 25000 bytes/s, so
// 750000 remain for 30 s, shown as 0:30.
std::string Eta(const BoardProgress& progress) {
  if (progress.sent == 0 || progress.seconds <= 0) return "--:--";  // no rate to tell the time left from
  const double rate = progress.sent / progress.seconds;
  const int left = static_cast<int>((progress.total - progress.sent) / rate);
  return Printf("%d:%02d", left / 60, left % 60);
}

}  // namespace

std::string ShownText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8Length(text, at);
    // The named escapes must precede the general test below 0x20, which would otherwise write a
    // newline as \x0a.
    if (c == '\n') shown += "\\n";
    else if (c == '\r') shown += "\\r";
    else if (c == '\t') shown += "\\t";
    else if (length == 0 || c < 0x20 || c == 0x7f) shown += Printf("\\x%02x", c);
    else if (c == 0xc2 && (text[at + 1] & 0xff) < 0xa0) shown += Printf("\\u%04x", text[at + 1] & 0xff);  // C1
    else shown.append(text, at, length);
    // An invalid byte advances by one only, so a valid character right after it is still
    // recognised.
    at += length == 0 ? 1 : length;
  }
  return shown;
}

// The product is 64-bit because sent * 100 overflows 32 bits from about 43 MB. Division rounds
// down, so 999 of 1000 bytes shows 99; an empty image counts as 100.
int Percent(const BoardProgress& progress) {
  return progress.total > 0 ? static_cast<int>(std::uint64_t{progress.sent} * 100 / progress.total) : 100;
}

double Rate(std::uint32_t bytes, double seconds) { return seconds > 0 ? bytes / seconds : 0; }

std::string ProgressFigures(const BoardProgress& progress) {
  return Printf("%3d%%  %u/%u bytes  %.1f KB/s  ETA %s", Percent(progress), progress.sent, progress.total,
                Rate(progress.sent, progress.seconds) / 1000, Eta(progress).c_str());
}

// The reason is returned unescaped; PrintTable passes it through ShownText.
std::string Outcome(const BoardResult& result) { return result.ok ? "done" : "failed: " + result.reason; }

void PrintTable(std::FILE* out, const std::vector<BoardResult>& results) {
  std::vector<std::pair<std::string, std::string>> rows;  // port and outcome as shown
  // The starting widths are the lengths of the headings "port" and "result". Widths are measured
  // after escaping, since an escape is longer than the byte it replaces.
  std::size_t portWidth = 4, outcomeWidth = 6;
  for (const BoardResult& r : results) {
    rows.emplace_back(ShownText(r.port), ShownText(Outcome(r)));
    portWidth = std::max(portWidth, rows.back().first.size());
    outcomeWidth = std::max(outcomeWidth, rows.back().second.size());
  }
  const int pw = static_cast<int>(portWidth), ow = static_cast<int>(outcomeWidth);
  std::fprintf(out, "\n%-*s  %-*s  %9s  %8s  %11s  %s\n", pw, "port", ow, "result", "bytes", "time", "rate",
               "attempts");
  for (std::size_t i = 0; i < results.size(); ++i) {
    const BoardResult& r = results[i];
    std::fprintf(out, "%-*s  %-*s  %9u  %6.2f s  %6.1f KB/s  %d\n", pw, rows[i].first.c_str(), ow,
                 rows[i].second.c_str(), r.bytes, r.seconds, Rate(r.bytes, r.seconds) / 1000, r.attempts);
  }
}

void DisplayBase::Header(const std::vector<std::string>& ports, bool everyNewPort) {
  std::string list;
  for (const std::string& port : ports) list += (list.empty() ? "" : ", ") + port;
  if (everyNewPort) list += (list.empty() ? "" : ", and ") + std::string("every USB serial port a board is plugged into");
  std::fprintf(human_, "flashing %s (%u bytes; %s) to %s\n", ShownText(file_).c_str(), total_,
               ShownText(firmware_.Line()).c_str(), ShownText(list).c_str());
  Flush();
}

void DisplayBase::Note(const std::string& text) {
  std::fprintf(stderr, "velmora-cli: %s\n", ShownText(text).c_str());
}

}  // namespace velmora::production
