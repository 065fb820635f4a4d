#pragma once
// A device on an in-memory line for the window's downloads, safe between the
// reader thread and the window's thread: it answers each write of the host
// with DL_NEXT until it has answered `answers` writes, then stays silent
// until the port is released. The test reads what it saw through the shared
// state, which outlives the port.

#include <windows.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/protocol.h"
#include "download/serial_port.h"

namespace velmora::ui::testing {

struct FakeDevice {
  explicit FakeDevice(int answersToGive = INT_MAX) : answers(answersToGive) {}

  template <typename F>
  auto Read(F read) {
    std::lock_guard<std::mutex> lock(mutex);
    return read(*this);
  }
  // Changes the state and wakes a waiting reader.
  template <typename F>
  auto Change(F change) {
    std::lock_guard<std::mutex> lock(mutex);
    struct Notify {
      std::condition_variable& changed;
      ~Notify() { changed.notify_all(); }
    } notify{changed};
    return change(*this);
  }

  std::mutex mutex;
  std::condition_variable changed;
  const int answers;
  std::deque<std::uint8_t> input;
  std::vector<std::uint8_t> wire;  // everything the host wrote
  int writes = 0;
  std::string openedName;
  bool cancelled = false;
  bool closed = false;
  ModemLines lines;
  HWND watchedWindow = nullptr;        // set by the test
  bool closedWhileWatchedShown = false;  // the port was released while that window still showed
};

class FakeDevicePort final : public SerialPort {
 public:
  explicit FakeDevicePort(std::shared_ptr<FakeDevice> device) : device_(std::move(device)) {}

  PortError Open(const std::string& name) override {
    device_->Change([&](FakeDevice& d) { d.openedName = name; });
    return {};
  }
  bool GetLineSettings() override { return true; }
  PortError SetLineSettings(const LineSettings&) override { return {}; }
  void Purge() override {
    device_->Change([](FakeDevice& d) { d.input.clear(); });
  }
  void SetModemLines(ModemLines lines) override {
    device_->Change([&](FakeDevice& d) { d.lines = lines; });
  }
  WaitResult WaitForInput() override {
    std::unique_lock<std::mutex> lock(device_->mutex);
    device_->changed.wait(lock, [&] { return device_->cancelled || !device_->input.empty(); });
    return device_->cancelled ? WaitResult::kCancelled : WaitResult::kInput;
  }
  void CancelWait() override {
    device_->Change([](FakeDevice& d) { d.cancelled = true; });
  }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
    return device_->Change([&](FakeDevice& d) {
      std::size_t n = 0;
      for (; n < max && !d.input.empty() && !d.cancelled; ++n) {
        buffer[n] = d.input.front();
        d.input.pop_front();
      }
      return n;
    });
  }
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    return device_->Change([&](FakeDevice& d) {
      if (d.cancelled) return false;
      d.wire.insert(d.wire.end(), bytes, bytes + count);
      if (++d.writes <= d.answers) d.input.push_back(DL_NEXT);
      return true;
    });
  }
  void Close() override {
    const bool shown = ::IsWindowVisible(device_->watchedWindow) != FALSE;  // before the lock: no window call under it
    device_->Change([&](FakeDevice& d) {
      if (d.closed) return;
      d.cancelled = d.closed = true;
      d.closedWhileWatchedShown = shown;
    });
  }

 private:
  std::shared_ptr<FakeDevice> device_;
};

}  // namespace velmora::ui::testing
