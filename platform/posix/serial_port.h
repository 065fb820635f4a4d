#pragma once
// The serial port on POSIX systems: termios, an exclusive open (TIOCEXCL and
// flock, and no other process already holding the device), and waits in poll() beside an eventfd that CancelWait signals, so a
// wait ends at once from another thread. Every operation registers itself as
// a user of the descriptor for its duration; Close first wakes any wait, then
// waits for the users to leave and only then closes, so the descriptor is
// never closed while a call is inside it and never used after (even when the
// system hands its number out again). Nothing holds a lock across a wait.

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "download/in_use_guard.h"
#include "download/serial_port.h"

namespace velmora {

// The kind of port failure an open() that set errno to code stands for.
PortErrorKind PortKindOfOpenError(int code);

class PosixSerialPort final : public SerialPort {
 public:
  // procRoot: where the processes holding a device are looked up (tests hand in a fake tree).
  explicit PosixSerialPort(std::string procRoot = "/proc");
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  PortError Open(const std::string& name) override;
  bool GetLineSettings() override;
  PortError SetLineSettings(const LineSettings& line) override;
  void Purge() override;
  void SetModemLines(ModemLines lines) override;
  WaitResult WaitForInput() override;
  void CancelWait() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  bool Write(const std::uint8_t* bytes, std::size_t count) override;
  void Close() override;

 private:
  using Use = InUseGuard<int>::Use;
  PortError Fail(PortErrorKind kind, int code, const char* what) const;
  void AskForLowLatency();
  void RestoreAndRelease();

  InUseGuard<int> guard_{-1};  // the descriptor as the calls use it
  std::mutex lifeMutex_;        // Open and Close, one at a time
  int fd_ = -1;                 // the open descriptor, for Open and Close only
  int wakeFd_ = -1;  // eventfd: readable once CancelWait ran
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> endOfFile_{false};  // a read found the line gone
  std::string name_;
  const std::string procRoot_;
  termios original_{};
  bool haveOriginal_ = false;
  termios settings_{};
  int originalSerialFlags_ = 0;
  bool lowLatencySet_ = false;
};

}  // namespace velmora
