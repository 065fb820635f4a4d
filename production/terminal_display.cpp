// The production display on a terminal: one bar line per running board,
// redrawn in place below everything printed for good (ended boards, notes).

#include <algorithm>

#include "production/display_text.h"

namespace velmora::production {

namespace {

constexpr int kBarWidth = 30;

// The bars form a block at the bottom of the output, and linesDrawn_ says how tall it is. Anything
// printed for good during the run first erases the block, and the next Tick draws it again below.
class TerminalDisplay final : public DisplayBase {
 public:
  explicit TerminalDisplay(FirmwareIdentity firmware) : DisplayBase(std::move(firmware), stdout) {}

  void Tick(const std::vector<RunningBoard>& boards) override {
    EraseLines();
    for (const RunningBoard& board : boards) {
      // Integer division rounds down: 45 percent gives 13 of 30 marks and 17 dots, and the bar is
      // full only at 100. Both counts must not be negative, since std::string takes them as
      // unsigned lengths.
      const int filled = Percent(board.progress) * kBarWidth / 100;
      std::printf("\r\033[K%s [%s%s] %s\n", ShownText(board.port).c_str(), std::string(filled, '#').c_str(),
                  std::string(kBarWidth - filled, '.').c_str(), ProgressFigures(board.progress).c_str());
      // Must match the newlines printed, because EraseLines moves up by exactly this many lines.
      ++linesDrawn_;
    }
    if (station_) {
      std::printf("\r\033[K%s\n", counts_.Text().c_str());
      ++linesDrawn_;
    }
    Flush();
  }

  void BoardEnded(const BoardResult& r) override {
    if (!r.ok) {
      // The port is put in front only when the message does not already name it. Note erases the
      // block itself, so this path needs no EraseLines.
      Note(r.message.find(r.port) != std::string::npos ? r.message : r.port + ": " + r.message);
      return;
    }
    EraseLines();
    std::printf("%s: done: %u bytes sent in %.2f s (%.0f bytes/s)\n", ShownText(r.port).c_str(), r.bytes, r.seconds,
                Rate(r.bytes, r.seconds));
    Flush();
  }

  void Note(const std::string& text) override {
    if (linesDrawn_ > 0) {
      EraseLines();  // the block is drawn again below the note at the next tick
      Flush();
    }
    DisplayBase::Note(text);
  }

  void Summary(const std::vector<BoardResult>& results, bool table) override {
    if (table) PrintTable(stdout, results);
    if (station_) std::printf("%s\n", counts_.Text().c_str());
    Flush();
  }

 private:
  void EraseLines() {
    // Moves up over the block, returns to the first column and clears to the end of the screen.
    // The test for zero matters: terminals take a count of 0 as 1 and would go up into a line
    // printed for good.
    if (linesDrawn_ > 0) std::printf("\033[%dA\r\033[J", linesDrawn_);
    linesDrawn_ = 0;
  }

  int linesDrawn_ = 0;  // lines of the block drawn last
};

// A log: a line per board when its port opens (0%), then one per tenth.
class LogDisplay final : public DisplayBase {
 public:
  explicit LogDisplay(FirmwareIdentity firmware) : DisplayBase(std::move(firmware), stdout) {}

  void Counts(const BoardCounts& counts) override {
    DisplayBase::Counts(counts);
    std::printf("%s\n", counts.Text().c_str());
    Flush();
  }

  void BoardRunning(const std::string& port) override {
    // Marks 0% as shown, so that Tick does not print the same line again.
    TenthShown(port) = 0;
    std::printf("%s: progress: %s\n", ShownText(port).c_str(), ProgressFigures({0, total_, 0}).c_str());
    Flush();
  }

  void Tick(const std::vector<RunningBoard>& boards) override {
    for (const RunningBoard& board : boards) {
      const int tenth = Percent(board.progress) / 10;
      int& shown = TenthShown(board.port);
      // A jump from 18 to 42 percent prints one line, not one for each tenth passed. The test is
      // for a difference, so progress that falls back is printed too.
      if (tenth == shown) continue;
      shown = tenth;
      std::printf("%s: progress: %s\n", ShownText(board.port).c_str(), ProgressFigures(board.progress).c_str());
    }
    Flush();
  }

  void BoardEnded(const BoardResult& r) override {
    // Forgets the port, so its next board starts without this one's last tenth.
    tenths_.erase(std::remove_if(tenths_.begin(), tenths_.end(), [&](const auto& t) { return t.first == r.port; }),
                  tenths_.end());
    if (!r.ok) {
      Note(r.message.find(r.port) != std::string::npos ? r.message : r.port + ": " + r.message);
      return;
    }
    std::printf("%s: done: %u bytes sent in %.2f s (%.0f bytes/s)\n", ShownText(r.port).c_str(), r.bytes, r.seconds,
                Rate(r.bytes, r.seconds));
    Flush();
  }

  void Summary(const std::vector<BoardResult>& results, bool table) override {
    if (table) PrintTable(stdout, results);
    if (station_) std::printf("%s\n", counts_.Text().c_str());
    Flush();
  }

 private:
  int& TenthShown(const std::string& port) {
    for (auto& [shownPort, tenth] : tenths_) {
      if (shownPort == port) return tenth;
    }
    // -1 equals no tenth, so a board whose first news is a Tick gets its line even at 0%. The
    // returned reference is good only until the next port is added.
    tenths_.emplace_back(port, -1);
    return tenths_.back().second;
  }

  std::vector<std::pair<std::string, int>> tenths_;  // the last tenth printed per running board
};

}  // namespace

std::unique_ptr<FlashDisplay> MakeJsonDisplay(FirmwareIdentity firmware);

std::unique_ptr<FlashDisplay> MakeFlashDisplay(OutputMode mode, FirmwareIdentity firmware) {
  switch (mode) {
    case OutputMode::kTerminal: return std::make_unique<TerminalDisplay>(std::move(firmware));
    case OutputMode::kPlain: return std::make_unique<LogDisplay>(std::move(firmware));
    // JSON is made after the switch, so every path returns a display, and a compiler can still
    // warn about a mode without a case.
    case OutputMode::kJson: break;
  }
  return MakeJsonDisplay(std::move(firmware));
}

}  // namespace velmora::production
