// One run shown in several places at once: the terminal (or JSON) that the
// command prints, and displays that only watch, such as the station's page
// or the line's publisher. The first display is the run's own: only its
// output closing stops the run, so a watcher going away never ends a board.

#include <utility>

#include "production/flash_display.h"

namespace velmora::production {

namespace {

class FanOutDisplay final : public FlashDisplay {
 public:
  FanOutDisplay(std::unique_ptr<FlashDisplay> primary, std::vector<FlashDisplay*> watchers)
      : primary_(std::move(primary)), watchers_(std::move(watchers)) {}

  void Header(const std::vector<std::string>& ports, bool everyNewPort) override {
    Each([&](FlashDisplay& d) { d.Header(ports, everyNewPort); });
  }
  void BoardStarted(const std::string& port) override { Each([&](FlashDisplay& d) { d.BoardStarted(port); }); }
  void BoardRunning(const std::string& port) override { Each([&](FlashDisplay& d) { d.BoardRunning(port); }); }
  void Tick(const std::vector<RunningBoard>& boards) override { Each([&](FlashDisplay& d) { d.Tick(boards); }); }
  void BoardEnded(const BoardResult& result) override { Each([&](FlashDisplay& d) { d.BoardEnded(result); }); }
  void Counts(const BoardCounts& counts) override { Each([&](FlashDisplay& d) { d.Counts(counts); }); }
  void Note(const std::string& text) override { Each([&](FlashDisplay& d) { d.Note(text); }); }
  void Summary(const std::vector<BoardResult>& results, bool table) override {
    Each([&](FlashDisplay& d) { d.Summary(results, table); });
  }
  bool OutputClosed() const override { return primary_->OutputClosed(); }

 private:
  template <typename Call>
  void Each(Call call) {
    call(*primary_);
    for (FlashDisplay* watcher : watchers_) call(*watcher);
  }

  const std::unique_ptr<FlashDisplay> primary_;
  const std::vector<FlashDisplay*> watchers_;
};

}  // namespace

std::unique_ptr<FlashDisplay> WithWatchers(std::unique_ptr<FlashDisplay> display,
                                           std::vector<FlashDisplay*> watchers) {
  if (watchers.empty()) return display;
  return std::make_unique<FanOutDisplay>(std::move(display), std::move(watchers));
}

}  // namespace velmora::production
