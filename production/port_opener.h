#pragma once
// A board's port set-up, on a thread of its own: open, both modem lines low,
// purge, line settings. For a network port that means resolving the name,
// connecting, the greeting and waiting for every line setting's answer,
// which can take seconds or never end; the main thread, which takes Ctrl-C
// and draws, never waits for it. Cancel ends every step at once, so the
// destructor's join is short. The thread is the runtime's
// (download/runtime.h), so the simulation's scheduler runs it.
//
// Once done, the prepared port goes to the download control behind a
// PreparedPort, which answers the control's own open and set-up from what
// was done here and passes everything else through.

#include <atomic>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "download/runtime.h"
#include "download/serial_port.h"

namespace velmora::production {

class PortOpener {
 public:
  // What the set-up is doing, for a message when it takes too long.
  enum class Step { kBeforeOpening, kOpening, kPurging, kSettingUpTheLine, kDone };
  // What the step before opening says: why the attempt must not go on
  // (empty when it may), and a remark for a person either way.
  struct BeforeOpeningResult {
    std::string failure;
    std::string remark;
  };
  // Runs before the port is opened (the hook before each attempt). stop
  // turns true on Cancel.
  using BeforeOpening = std::function<BeforeOpeningResult(const std::atomic<bool>& stop)>;

  // onDone runs on the opener's thread when the set-up ended either way.
  // The thread is the runtime's (the system's when null).
  PortOpener(std::unique_ptr<SerialPort> port, std::string name, LineSettings line, std::function<void()> onDone,
             BeforeOpening beforeOpening = {}, Runtime* runtime = nullptr);
  ~PortOpener();
  PortOpener(const PortOpener&) = delete;
  PortOpener& operator=(const PortOpener&) = delete;

  bool Done() const { return step_ == Step::kDone; }
  Step CurrentStep() const { return step_; }
  // Ends the set-up at its current step; safe from any thread.
  void Cancel();
  // After Done: why the set-up failed (empty when it did not) and the port,
  // open and set up, behind a PreparedPort (null when it failed).
  PortError Error() const { return error_; }
  // After Done: why the step before opening stopped the attempt (empty when it did not).
  const std::string& BeforeOpeningFailure() const { return before_.failure; }
  // After Done: what the step before opening remarked (empty when nothing).
  const std::string& BeforeOpeningRemark() const { return before_.remark; }
  std::unique_ptr<SerialPort> TakePort();

 private:
  void Run();

  std::unique_ptr<SerialPort> port_;
  const std::string name_;
  const LineSettings line_;
  const std::function<void()> onDone_;
  const BeforeOpening beforeOpening_;
  std::atomic<Step> step_{Step::kBeforeOpening};
  BeforeOpeningResult before_;  // written by the thread before Done
  std::atomic<bool> cancelled_{false};
  PortError error_;  // written by the thread before Done
  std::unique_ptr<Runtime::Thread> thread_;
};

// Text for a set-up that took too long at this step: "connecting to", ...
const char* DescribeStep(PortOpener::Step step);

}  // namespace velmora::production
