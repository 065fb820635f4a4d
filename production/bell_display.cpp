// The terminal's bell as boards end, for an operator who watches the board
// rather than the screen: once for a board done, three times for a failure.
// It wraps any face of the display and rings on standard error, which is
// the terminal also when standard output carries JSON.

#include <cstdio>

#include "production/flash_display.h"

namespace velmora::production {

namespace {

class BellDisplay final : public FlashDisplay {
 public:
  explicit BellDisplay(std::unique_ptr<FlashDisplay> inner) : inner_(std::move(inner)) {}

  void Header(const std::vector<std::string>& ports, bool everyNewPort) override { inner_->Header(ports, everyNewPort); }
  void BoardStarted(const std::string& port) override { inner_->BoardStarted(port); }
  void BoardRunning(const std::string& port) override { inner_->BoardRunning(port); }
  void Tick(const std::vector<RunningBoard>& boards) override { inner_->Tick(boards); }
  void Counts(const BoardCounts& counts) override { inner_->Counts(counts); }
  void Note(const std::string& text) override { inner_->Note(text); }
  void Summary(const std::vector<BoardResult>& results, bool table) override { inner_->Summary(results, table); }
  bool OutputClosed() const override { return inner_->OutputClosed(); }

  void BoardEnded(const BoardResult& result) override {
    inner_->BoardEnded(result);
    std::fputs(result.ok ? "\a" : "\a\a\a", stderr);
    std::fflush(stderr);
  }

 private:
  const std::unique_ptr<FlashDisplay> inner_;
};

}  // namespace

std::unique_ptr<FlashDisplay> WithBell(std::unique_ptr<FlashDisplay> display) {
  return std::make_unique<BellDisplay>(std::move(display));
}

}  // namespace velmora::production
