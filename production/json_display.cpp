// The production display for scripts: JSON Lines on standard output (each
// object with "event" and "port"), text for a person on standard error.

#include "download/json_text.h"
#include "production/display_text.h"
#include "production/production_record.h"

namespace velmora::production {

namespace {

class JsonDisplay final : public DisplayBase {
 public:
  explicit JsonDisplay(FirmwareIdentity firmware) : DisplayBase(std::move(firmware), stderr) {}

  void BoardStarted(const std::string& port) override {
    SentShown(port) = -1;
    Print({{"event", "start"}, {"port", port}, {"file", file_}, {"bytes", total_}, {"firmware", firmware_.ToJson()},
           {"device", DeviceOf(port)}, {"usb", UsbOf(port)}});
  }

  // A few a second at most: one per tick in which a board's progress moved.
  void Tick(const std::vector<RunningBoard>& boards) override {
    for (const RunningBoard& board : boards) {
      long long& shown = SentShown(board.port);
      if (shown == board.progress.sent) continue;
      shown = board.progress.sent;
      Print({{"event", "progress"}, {"port", board.port}, {"sent", board.progress.sent},
             {"total", board.progress.total}});
    }
  }

  void BoardEnded(const BoardResult& r) override {
    Json event = {{"event", r.ok ? "done" : "failed"}, {"port", r.port}, {"bytes", r.bytes},
                  {"seconds", JsonSeconds(r.seconds)}, {"attempts", r.attempts}};
    if (!r.ok) {
      event["reason"] = r.reason;
      event["message"] = r.message;
      event["exit_code"] = r.exitCode;
    }
    Print(event);
    if (!r.ok) Note(r.message);
  }

  void Summary(const std::vector<BoardResult>& results, bool table) override {
    Json entries = Json::array();
    for (const BoardResult& r : results) {
      entries.push_back({{"port", r.port}, {"result", r.ok ? "ok" : r.reason}, {"bytes", r.bytes},
                         {"seconds", JsonSeconds(r.seconds)}, {"attempts", r.attempts}});
    }
    Print({{"event", "summary"}, {"port", nullptr}, {"results", entries}});
    if (table) PrintTable(stderr, results);
  }

 private:
  // Every event carries the schema first; within schema 1 fields are only added.
  void Print(const Json& fields) {
    Json event = {{"schema", 1}};
    event.update(fields);
    std::printf("%s\n", JsonText(event).c_str());
    Flush();
  }
  long long& SentShown(const std::string& port) {
    for (auto& [shownPort, sent] : sent_) {
      if (shownPort == port) return sent;
    }
    sent_.emplace_back(port, -1);
    return sent_.back().second;
  }

  std::vector<std::pair<std::string, long long>> sent_;  // the progress last printed per board
};

}  // namespace

std::unique_ptr<FlashDisplay> MakeJsonDisplay(FirmwareIdentity firmware) {
  return std::make_unique<JsonDisplay>(std::move(firmware));
}

}  // namespace velmora::production
