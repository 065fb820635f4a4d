// velmora-cli station: flash --station with the station's page. The run is
// flash's; the station's state watches it as one more display, and the
// page's server reads that state on threads of its own.

#include <memory>
#include <string>

#include "platform/platform.h"
#include "production/station_state.h"
#include "tools/cli/flash_command.h"
#include "tools/cli/station_server.h"

namespace velmora::cli {

namespace {

class StationWatcher final : public RunWatcher {
 public:
  ExitNow Begin(const FlashOptions& options, const production::FirmwareIdentity& firmware,
                production::Wakeup& wake) override {
    ListenAddress address;
    if (const std::string problem = ReadListenAddress(options.listen, address); !problem.empty()) {
      PrintError("station: " + problem);
      return kExitUsage;
    }
    production::StationSettings settings;
    settings.station = options.stationName;
    settings.operatorName = options.operatorName;
    settings.slotNames = options.slots;
    settings.scanPattern = options.scanPattern;
    settings.requireScan = options.requireScan;
    settings.alarmAfter = options.alarmAfter;
    // The page's connections are bounded well below the usual soft limit;
    // the boards' ports and logs get whatever room the system allows besides.
    RaiseOpenFileLimit();
    station_ = std::make_unique<production::StationState>(firmware, settings, clock_, PortLocation);
    server_ = std::make_unique<StationServer>(*station_, [&wake] { wake.Raise(); });
    if (std::string error; !server_->Listen(address, error)) {
      PrintError("station: " + error);
      return kExitUsage;
    }
    if (!address.Loopback()) {
      PrintError("station: warning: listening on " + address.Text() +
                 ", not a loopback address: anyone on that network with the token can stop the station");
    }
    server_->Start();
    PrintError("station page: " + server_->PageAddress());
    // The browser is handed a code that opens the page once, and that only
    // through a file of the user's: a command line is seen by every user of the machine.
    if (!options.noBrowser) OpenInBrowser(server_->OneTimeAddress());
    return std::nullopt;
  }
  production::FlashDisplay& Display() override { return *station_; }
  bool MayStart(const std::string& port) override { return station_->MayStart(port); }
  std::string LabelOf(const std::string& port) override { return station_->LabelOf(port); }
  void BetweenTicks(production::FlashRun& run) override {
    if (!station_->TakeStopRequest()) return;
    run.Stop({kExitInterrupted, production::RunStop::Kind::kSignal, "stopped from the station page"});
  }
  void End() override { server_->Stop(); }

 private:
  const production::SystemClock clock_;
  std::unique_ptr<production::StationState> station_;
  std::unique_ptr<StationServer> server_;
};

}  // namespace

int RunStation(const Args& args) {
  FlashOptions options;
  options.stationCommand = true;
  StationWatcher watcher;
  return RunFlashCommand(args, options, &watcher);
}

}  // namespace velmora::cli
