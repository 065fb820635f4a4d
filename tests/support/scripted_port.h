#pragma once
// An in-memory serial port that plays a device from a script: after each
// write of the host it queues the chunks the script gives for that write.
// Single-threaded: a wait with nothing queued means the script is over and
// reports a hang-up, so the reader returns instead of blocking.

#include <cstdint>
#include <deque>
#include <vector>

#include "download/serial_port.h"

namespace velmora::testing {

using Bytes = std::vector<std::uint8_t>;
using Chunks = std::vector<Bytes>;

class ScriptedPort final : public SerialPort {
 public:
  // repliesPerWrite[k]: the chunks the device sends once the host's write k is done.
  ScriptedPort(std::vector<Chunks> repliesPerWrite, Bytes beforePurge = {}, Bytes afterPurge = {})
      : replies_(std::move(repliesPerWrite)), afterPurge_(std::move(afterPurge)) {
    if (!beforePurge.empty()) input_.push_back(std::move(beforePurge));
  }

  PortError Open(const std::string&) override { return {}; }
  bool GetLineSettings() override { return true; }
  PortError SetLineSettings(const LineSettings&) override { return {}; }
  void Purge() override {
    input_.clear();
    if (!afterPurge_.empty()) input_.push_back(afterPurge_);
  }
  void SetModemLines(ModemLines) override {}
  WaitResult WaitForInput() override {
    if (cancelled_) return WaitResult::kCancelled;
    return input_.empty() ? WaitResult::kHangup : WaitResult::kInput;
  }
  void CancelWait() override { cancelled_ = true; }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
    if (input_.empty() || cancelled_) return 0;
    Bytes& chunk = input_.front();
    const std::size_t n = std::min(max, chunk.size());
    std::copy(chunk.begin(), chunk.begin() + static_cast<long>(n), buffer);
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(n));
    if (chunk.empty()) input_.pop_front();
    return n;
  }
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    if (cancelled_) return false;
    wire_.insert(wire_.end(), bytes, bytes + count);
    if (writes_ < replies_.size()) {
      for (const Bytes& chunk : replies_[writes_]) input_.push_back(chunk);
    }
    ++writes_;
    return true;
  }
  void Close() override { cancelled_ = true; }

  const Bytes& Wire() const { return wire_; }

 private:
  std::vector<Chunks> replies_;
  Bytes afterPurge_;
  std::deque<Bytes> input_;  // each entry arrives as one chunk
  Bytes wire_;
  std::size_t writes_ = 0;
  bool cancelled_ = false;
};

}  // namespace velmora::testing
