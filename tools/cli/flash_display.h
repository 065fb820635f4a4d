#pragma once
// What a velmora-cli flash run shows: on a terminal one progress line per
// board, redrawn in place; elsewhere plain lines, each prefixed by its port;
// or, with --json, JSON Lines on standard output (human text then goes to
// standard error). Main thread only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/board.h"

namespace velmora::cli {

enum class OutputMode { kTerminal, kPlain, kJson };

class FlashDisplay {
 public:
  FlashDisplay(OutputMode mode, std::string file, std::uint32_t total);

  // The run's first line: the file, its size and the ports (or, for a
  // station watching every USB port, that).
  void Header(const std::vector<std::string>& ports, bool everyNewPort);
  void BoardStarted(Board& board);
  // The board's port is open and its download runs.
  void BoardRunning(Board& board);
  // Redraws (terminal), or prints what changed (plain lines, JSON); a few times a second.
  void Tick(const std::vector<Board*>& boards);
  // A board's end, or that of a port whose board never came (stopped while waiting).
  void BoardEnded(const BoardResult& result);
  // A remark or an error line for a person, on standard error.
  void Note(const std::string& text);
  void Summary(const std::vector<BoardResult>& results, bool table);
  // Standard output went away (a closed pipe): the run should stop.
  bool OutputClosed() const { return outputClosed_; }

 private:
  struct Shown {
    std::string port;
    int step = -1;         // the last tenth printed (plain) or percent sent (JSON)
    std::uint32_t sent = 0;
  };
  Shown& ShownFor(const std::string& port);
  std::string BarLine(const std::string& port, const BoardProgress& progress) const;
  void EraseLines();
  void Flush();

  const OutputMode mode_;
  const std::string file_;
  const std::uint32_t total_;
  std::FILE* const human_;  // where text for a person goes
  std::vector<Shown> shown_;
  int linesDrawn_ = 0;  // terminal: lines of the block drawn last
  bool outputClosed_ = false;
};

// text as a JSON string, quotes included; always valid UTF-8: each byte
// that is not part of a valid UTF-8 sequence becomes U+FFFD.
std::string JsonString(const std::string& text);

}  // namespace velmora::cli
