#pragma once
// The words and figures every face of the production display shares: the
// progress line, the outcome, the summary table, and the output stream
// whose failure stops the run.

#include <cstdio>
#include <string>
#include <vector>

#include "production/flash_display.h"

namespace velmora::production {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text from a record, a setting or a device as a terminal shows it without
// obeying it: control characters (C0, DEL and C1) written as \n, \r, \t,
// \x1b or \u009b, and bytes that are not UTF-8 as \xNN.
std::string ShownText(const std::string& text);
int Percent(const BoardProgress& progress);
double Rate(std::uint32_t bytes, double seconds);
// "NN%  sent/total bytes  rate  ETA m:ss".
std::string ProgressFigures(const BoardProgress& progress);
// "done" or "failed: REASON".
std::string Outcome(const BoardResult& result);
void PrintTable(std::FILE* out, const std::vector<BoardResult>& results);

// What the faces have in common: where text for a person goes, notes, and
// noticing a closed standard output.
class DisplayBase : public FlashDisplay {
 public:
  DisplayBase(FirmwareIdentity firmware, std::FILE* human)
      : firmware_(std::move(firmware)), file_(firmware_.name), total_(firmware_.transferLength), human_(human) {}
  void Header(const std::vector<std::string>& ports, bool everyNewPort) override;
  void BoardStarted(const std::string&) override {}
  void BoardRunning(const std::string&) override {}
  void Counts(const BoardCounts& counts) override {
    counts_ = counts;
    station_ = true;
  }
  void Note(const std::string& text) override;
  bool OutputClosed() const override { return outputClosed_; }

 protected:
  // With SIGPIPE ignored, a reader of the output that went away (such as
  // head) shows as a failed write: the run stops the way Ctrl-C stops it.
  void Flush() {
    if (std::fflush(stdout) != 0) outputClosed_ = true;
  }

  const FirmwareIdentity firmware_;
  const std::string& file_;
  const std::uint32_t total_;
  std::FILE* const human_;  // where text for a person goes
  BoardCounts counts_;      // a station's boards so far
  bool station_ = false;    // counts_ are shown

 private:
  bool outputClosed_ = false;
};

}  // namespace velmora::production
