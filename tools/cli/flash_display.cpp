/*
 * Shows a flash run's progress and results as a block redrawn in place on a terminal, as plain log
 * lines, or as JSON Lines. A board goes through BoardStarted, BoardRunning, Tick and BoardEnded,
 * and Summary closes the run; a Shown record per port tells Tick whether there is news to print.
 * linesDrawn_ ties Tick to EraseLines: BoardEnded and Note erase the block before they print, and
 * the next Tick draws it again below. Flush pushes the output out and notes a reader that went
 * away.
 */
#include "tools/cli/flash_display.h"

#include <algorithm>
#include <cstdarg>

namespace velmora::cli {

namespace {

constexpr int kBarWidth = 30;

// The attribute has GCC and Clang check the values (from parameter 2) against the format
// (parameter 1); it needs a declaration of its own, since GCC does not take it there on a
// definition.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // The text is cut at 511 characters, so callers format numbers and short pieces here and append
  // port names and messages outside.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Eta(const BoardProgress& progress) {
  if (progress.sent == 0 || progress.seconds <= 0) return "--:--";  // no rate to tell the time left from
  const double rate = progress.sent / progress.seconds;
  // 25000 of 100000 bytes in 5 s give 5000 bytes/s, so 75000 bytes need 15 s: "0:15". Minutes do
  // not roll over into hours: 3700 s reads "61:40".
  const int left = static_cast<int>((progress.total - progress.sent) / rate);
  return Printf("%d:%02d", left / 60, left % 60);
}

double Rate(std::uint32_t bytes, double seconds) { return seconds > 0 ? bytes / seconds : 0; }

int Percent(const BoardProgress& progress) {
  // The product is taken in 64 bits, since 50000000 * 100 no longer fits 32. A total of 0 counts
  // as complete, which also avoids dividing by it.
  return progress.total > 0 ? static_cast<int>(std::uint64_t{progress.sent} * 100 / progress.total) : 100;
}

std::string Outcome(const BoardResult& result) {
  return result.ok ? "done" : "failed: " + result.reason;
}

// The length of the valid UTF-8 sequence at text[at], or 0 when the bytes
// there are not one (a stray continuation byte, a truncated or overlong
// sequence, a surrogate, a code point above U+10FFFF).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so neither range
  // gets a length.
  std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  // The bounds check must come before the loop, which reads up to text[at + length - 1].
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  const unsigned char second = byte(at + 1);
  // The second byte settles what the lead leaves open: after E0 and F0 a low one is overlong,
  // after ED a high one is a surrogate (ED A0 80 would be U+D800), and after F4 a high one passes
  // U+10FFFF.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8SequenceLength(text, at);
    // Only one byte is skipped, so that valid text right behind it survives: E2 82 41 gives two
    // replacement characters and then "A".
    if (length == 0) {
      out += "\\ufffd";  // a byte that is not UTF-8 (a port name is any bytes): the replacement character
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += Printf("\\u%04x", c);
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

FlashDisplay::FlashDisplay(OutputMode mode, std::string file, std::uint32_t total)
    : mode_(mode), file_(std::move(file)), total_(total), human_(mode == OutputMode::kJson ? stderr : stdout) {}

// Finds the port's record or adds one with step -1. The reference holds only until the next call
// that adds a port, since push_back may move the vector's elements.
FlashDisplay::Shown& FlashDisplay::ShownFor(const std::string& port) {
  for (Shown& shown : shown_) {
    if (shown.port == port) return shown;
  }
  shown_.push_back({port});
  return shown_.back();
}

void FlashDisplay::Flush() {
  // With SIGPIPE ignored, a reader of the output that went away (such as
  // head) shows as a failed write: the run stops the way Ctrl-C stops it.
  if (std::fflush(stdout) != 0) outputClosed_ = true;
}

void FlashDisplay::Header(const std::vector<std::string>& ports, bool everyNewPort) {
  std::string list;
  for (const std::string& port : ports) list += (list.empty() ? "" : ", ") + port;
  if (everyNewPort) list += (list.empty() ? "" : ", and ") + std::string("every USB serial port a board is plugged into");
  std::fprintf(human_, "flashing %s (%u bytes) to %s\n", file_.c_str(), total_, list.c_str());
  Flush();
}

std::string FlashDisplay::BarLine(const std::string& port, const BoardProgress& progress) const {
  const int percent = Percent(progress);
  const double rate = Rate(progress.sent, progress.seconds);
  const std::string figures = Printf("%3d%%  %u/%u bytes  %.1f KB/s  ETA %s", percent, progress.sent,
                                     progress.total, rate / 1000, Eta(progress).c_str());
  if (mode_ != OutputMode::kTerminal) return port + ": progress: " + figures;
  // 50% fills 15 of the 30 places and 99% fills 29, so the bar is full only at 100%. A percentage
  // above 100 would make the count of dots negative.
  const int filled = percent * kBarWidth / 100;
  return port + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] " + figures;
}

void FlashDisplay::BoardStarted(Board& board) {
  // Forgets what an earlier board on this port had shown, so that in JSON the new board's first
  // progress event is printed even at 0 bytes.
  ShownFor(board.Port()).step = -1;
  if (mode_ == OutputMode::kJson) {
    std::printf("{\"event\":\"start\",\"port\":%s,\"file\":%s,\"bytes\":%u}\n", JsonString(board.Port()).c_str(),
                JsonString(file_).c_str(), total_);
    Flush();
  }
}

void FlashDisplay::BoardRunning(Board& board) {
  if (mode_ != OutputMode::kPlain) return;
  // The port is open: a log shows the start at 0%, before any packet.
  ShownFor(board.Port()).step = 0;
  std::printf("%s\n", BarLine(board.Port(), {0, total_, 0}).c_str());
  Flush();
}

void FlashDisplay::Tick(const std::vector<Board*>& boards) {
  if (mode_ == OutputMode::kTerminal) {
    // The block holds one line per running board; ended boards' lines were
    // printed above it for good.
    EraseLines();
    for (Board* board : boards) {
      if (!board->Running()) continue;
      std::printf("\r\033[K%s\n", BarLine(board->Port(), board->Progress()).c_str());
      ++linesDrawn_;
    }
    Flush();
    return;
  }
  for (Board* board : boards) {
    if (!board->Running()) continue;
    Shown& shown = ShownFor(board->Port());
    const BoardProgress progress = board->Progress();
    if (mode_ == OutputMode::kPlain) {
      // A log gets a line per tenth, not per tick.
      const int step = Percent(progress) / 10;
      // BoardRunning has already printed step 0, so the next line comes at 10%. The test is for a
      // different step, not a higher one: progress that starts over is printed too.
      if (step == shown.step) continue;
      shown.step = step;
      std::printf("%s\n", BarLine(board->Port(), progress).c_str());
    } else {
      // In JSON step is only a flag: below 0 means no progress event since the start. After that
      // an event needs a changed byte count, so an idle board prints nothing.
      if (shown.step >= 0 && progress.sent == shown.sent) continue;
      shown.step = 0;
      shown.sent = progress.sent;
      std::printf("{\"event\":\"progress\",\"port\":%s,\"sent\":%u,\"total\":%u}\n",
                  JsonString(board->Port()).c_str(), progress.sent, progress.total);
    }
  }
  Flush();
}

void FlashDisplay::BoardEnded(const BoardResult& r) {
  if (mode_ == OutputMode::kJson) {
    if (r.ok) {
      std::printf("{\"event\":\"done\",\"port\":%s,\"bytes\":%u,\"seconds\":%.3f,\"attempts\":%d}\n",
                  JsonString(r.port).c_str(), r.bytes, r.seconds, r.attempts);
    } else {
      std::printf("{\"event\":\"failed\",\"port\":%s,\"bytes\":%u,\"seconds\":%.3f,\"attempts\":%d,"
                  "\"reason\":%s,\"message\":%s,\"exit_code\":%d}\n",
                  JsonString(r.port).c_str(), r.bytes, r.seconds, r.attempts, JsonString(r.reason).c_str(),
                  JsonString(r.message).c_str(), r.exitCode);
      std::fprintf(stderr, "velmora-cli: %s\n", r.message.c_str());
    }
    Flush();
    return;
  }
  if (r.ok) {
    EraseLines();
    std::printf("%s: done: %u bytes sent in %.2f s (%.0f bytes/s)\n", r.port.c_str(), r.bytes, r.seconds,
                Rate(r.bytes, r.seconds));
    Flush();
  } else {
    // The port is put in front only when the message does not already name it.
    Note(r.message.find(r.port) != std::string::npos ? r.message : r.port + ": " + r.message);
  }
  // Drops the port's record, so the next board plugged in there starts afresh. JSON output returns
  // earlier and relies on BoardStarted's reset instead.
  shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.port == r.port; }),
               shown_.end());
}

void FlashDisplay::EraseLines() {
  // Each line of the block ends in a newline, so the cursor stands just below it: after three
  // lines, go up 3 and clear to the end of the screen. A count of 0 is skipped because terminals
  // take it as 1.
  if (linesDrawn_ > 0) std::printf("\033[%dA\r\033[J", linesDrawn_);
  linesDrawn_ = 0;
}

void FlashDisplay::Note(const std::string& text) {
  if (mode_ == OutputMode::kTerminal && linesDrawn_ > 0) {
    EraseLines();  // the block is drawn again below the note at the next tick
    // Standard output is buffered and standard error is not: without this flush the erase could
    // reach the terminal after the note and wipe it.
    Flush();
  }
  std::fprintf(stderr, "velmora-cli: %s\n", text.c_str());
}

void FlashDisplay::Summary(const std::vector<BoardResult>& results, bool table) {
  if (mode_ == OutputMode::kJson) {
    std::string entries;
    for (const BoardResult& r : results) {
      entries += (entries.empty() ? "{\"port\":" : ",{\"port\":") + JsonString(r.port) +
                 ",\"result\":" + JsonString(r.ok ? "ok" : r.reason) +
                 Printf(",\"bytes\":%u,\"seconds\":%.3f,\"attempts\":%d}", r.bytes, r.seconds, r.attempts);
    }
    std::printf("{\"event\":\"summary\",\"port\":null,\"results\":[%s]}\n", entries.c_str());
    Flush();
  }
  if (!table) return;
  // The widths start at those of the headings "port" and "result" and grow with the longest entry.
  // The other columns are fixed: "%6.2f s" fills the 8 places of "time", "%6.1f KB/s" the 11 of
  // "rate".
  std::size_t portWidth = 4, outcomeWidth = 6;
  for (const BoardResult& r : results) {
    portWidth = std::max(portWidth, r.port.size());
    outcomeWidth = std::max(outcomeWidth, Outcome(r).size());
  }
  const int pw = static_cast<int>(portWidth), ow = static_cast<int>(outcomeWidth);
  std::fprintf(human_, "\n%-*s  %-*s  %9s  %8s  %11s  %s\n", pw, "port", ow, "result", "bytes", "time", "rate",
               "attempts");
  for (const BoardResult& r : results) {
    std::fprintf(human_, "%-*s  %-*s  %9u  %6.2f s  %6.1f KB/s  %d\n", pw, r.port.c_str(), ow, Outcome(r).c_str(),
                 r.bytes, r.seconds, Rate(r.bytes, r.seconds) / 1000, r.attempts);
  }
  Flush();
}

}  // namespace velmora::cli
