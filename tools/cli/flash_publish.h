#pragma once
// flash --publish: the run's side of publishing. It checks the settings,
// connects before any board (a broker that refuses the station, or a
// certificate that does not verify, stops the run: records would pile up
// unseen), hands each record to the publisher once it is in the log, and
// watches the run for the station's status. At the end it publishes
// "offline" and says what the broker has not acknowledged yet.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "production/clock.h"
#include "production/flash_display.h"
#include "production/production_record.h"
#include "production/publish_outbox.h"
#include "production/publish_status.h"
#include "tools/cli/commands.h"
#include "tools/cli/flash_options.h"
#include "tools/cli/mqtt_client.h"

namespace velmora::cli {

// The broker's access as the settings give it: the URL, the password (from
// --publish-password-file, else VELMORA_MQTT_PASSWORD) and the TLS files;
// the exit code with the error printed when they do not fit together.
ExitNow ReadBrokerAccess(const std::string& command, const FlashOptions& options, BrokerAccess& access);

class Publishing final : public production::FlashDisplay {
 public:
  // Whether the publish settings fit together (checked before anything is
  // opened); the exit code with the error printed when they do not.
  static ExitNow Check(const FlashOptions& options, BrokerAccess& access, std::string& station);
  // Nothing when the run does not publish; else the publisher, connected
  // or trying (the warning printed), or the exit code with the error.
  static ExitNow Start(const FlashOptions& options, const production::FirmwareIdentity& firmware,
                       const std::function<bool()>& stopped, std::unique_ptr<Publishing>& publishing);

  // A record the log holds now, flushed: on to the broker.
  void Record(const production::WrittenRecord& record);
  // The clean end: what can be sent within a few seconds (a fraction of
  // one when stopped), then "offline". A note says what is left for the
  // next run.
  void Finish(const std::function<void(const std::string&)>& note, bool stopped);

  // The run as the status follows it; the publisher's remarks come out
  // through note, on the run's thread.
  void SetNote(std::function<void(const std::string&)> note) { runNote_ = std::move(note); }
  void Header(const std::vector<std::string>& ports, bool everyNewPort) override;
  void BoardStarted(const std::string& port) override;
  void BoardRunning(const std::string& port) override;
  void Tick(const std::vector<production::RunningBoard>& boards) override;
  void BoardEnded(const production::BoardResult& result) override;
  void Counts(const production::BoardCounts& counts) override { status_->Counts(counts); }
  void Note(const std::string&) override {}
  void Summary(const std::vector<production::BoardResult>&, bool) override { PassNotes(); }
  bool OutputClosed() const override { return false; }

 private:
  Publishing() = default;
  void PassNotes();

  // Remarks from the publisher's thread, shown on the run's. Shared with
  // that thread, which may outlive this object by a blocked connect.
  struct Notes {
    std::mutex mutex;
    std::vector<std::string> lines;
  };

  std::string log_;
  production::SystemClock clock_;
  std::function<void(const std::string&)> runNote_;
  std::shared_ptr<Notes> notes_ = std::make_shared<Notes>();
  std::unique_ptr<production::StatusWatcher> status_;
  std::unique_ptr<Publisher> publisher_;  // last: it goes first
};

}  // namespace velmora::cli
