#pragma once
// The serial port on POSIX systems: termios, an exclusive open (TIOCEXCL and
// flock), and waits in poll() beside an eventfd that CancelWait signals, so a
// wait ends at once from another thread. A mutex orders every use of the
// descriptor against Close: it is held for a whole operation, and CancelWait
// wakes any wait before Close takes it, so Close never waits long and the
// descriptor is closed while nobody is inside a call on it.

#include <termios.h>

#include <atomic>
#include <mutex>

#include "download/serial_port.h"

namespace velmora {

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort();
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  PortError Open(const std::string& name) override;
  bool GetLineSettings() override;
  PortError SetLineSettings() override;
  void Purge() override;
  void SetDtr(bool on) override;
  WaitResult WaitForInput() override;
  void CancelWait() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  bool Write(const std::uint8_t* bytes, std::size_t count) override;
  void Close() override;

 private:
  PortError Fail(PortErrorKind kind, int code, const char* what) const;
  void AskForLowLatency();
  void RestoreAndRelease();

  std::mutex mutex_;
  int fd_ = -1;
  int wakeFd_ = -1;  // eventfd: readable once CancelWait ran
  std::atomic<bool> cancelled_{false};
  std::string name_;
  termios original_{};
  bool haveOriginal_ = false;
  termios settings_{};
  int originalSerialFlags_ = 0;
  bool lowLatencySet_ = false;
};

}  // namespace velmora
