#pragma once
// A device simulator on a fresh pseudo-terminal, run on a thread of its own
// for the duration of a test.

#include <mutex>
#include <thread>
#include <vector>

#include "tools/simulator/device_simulator.h"

namespace velmora::testing {

class SimulatedDevice {
 public:
  explicit SimulatedDevice(sim::SimulatorOptions options = {}) {
    pty_ = sim::OpenPseudoTerminal();
    device_ = std::make_unique<sim::DeviceSimulator>(pty_.master, pty_.slave, options);
    thread_ = std::thread([this, serve = options.serve] {
      do {
        sim::TransferReport report = device_->RunTransfer();
        // A transfer that got its image counts even when Stop came right after it.
        if (device_->Stopped() && report.image.empty()) break;
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(std::move(report));
      } while (serve);
    });
  }
  ~SimulatedDevice() { Finish(); }
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  const std::string& Path() const { return pty_.path; }
  bool Ok() const { return pty_.error.empty(); }

  // Waits for the transfer the device is serving to end (single mode), or
  // stops a device that serves on; then the reports are complete.
  void Finish(bool stop = true) {
    if (stop) device_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<sim::TransferReport> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  sim::PseudoTerminal pty_;
  std::unique_ptr<sim::DeviceSimulator> device_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<sim::TransferReport> reports_;
};

}  // namespace velmora::testing
