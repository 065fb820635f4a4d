#pragma once
// The serial port on Windows: CreateFileW exclusive and overlapped on
// "\\.\COMn" (so COM10 and above open too), the DCB with DTR and RTS control
// disabled, EV_RXCHAR waits with WaitCommEvent, overlapped ReadFile and
// WriteFile, ClearCommError for the queued count.
//
// Every operation registers as a user of the handle for its duration; Close
// first ends any wait (SetCommMask 0 and a cancel event), then waits for the
// users to leave and only then closes, so the handle is never closed while a
// call is inside it and never used after. Nothing holds a lock across a wait,
// and no wait inside the port is unbounded once the port is stopped or the
// device is gone: an operation that a cancel does not end is left to the
// system with its record (see IoRecord).

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "download/in_use_guard.h"
#include "download/serial_port.h"

namespace velmora {

// "COM5" -> "\\.\COM5"; a name that already has the device prefix stays.
std::string Win32DeviceName(const std::string& name);

class Win32SerialPort final : public SerialPort {
 public:
  // Makes one unnamed manual-reset event, or returns null with the reason in
  // GetLastError. Tests pass one that fails.
  using EventMaker = HANDLE (*)();

  explicit Win32SerialPort(EventMaker makeEvent = nullptr);
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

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
  using Use = InUseGuard<HANDLE>::Use;
  struct IoRecord;
  enum class IoEnd { kDone, kFailed, kCancelled, kGone };

  PortError Fail(PortErrorKind kind, DWORD code, const char* what) const;
  bool MakeRecords();
  void LeaveAbandonedRecords();
  DWORD QueuedBytes(HANDLE handle, bool& failed);
  WaitResult Gone();
  IoEnd Await(HANDLE handle, IoRecord& record, DWORD& count);
  bool Settle(HANDLE handle, IoRecord& record);

  EventMaker makeEvent_;
  InUseGuard<HANDLE> guard_{INVALID_HANDLE_VALUE};  // the handle as the calls use it
  std::mutex lifeMutex_;                            // Open and Close, one at a time
  HANDLE handle_ = INVALID_HANDLE_VALUE;            // the open handle, for Open and Close only
  HANDLE cancelEvent_ = nullptr;  // manual reset: set by CancelWait, reset by Open
  IoRecord* read_ = nullptr;      // owned; see LeaveAbandonedRecords
  IoRecord* write_ = nullptr;
  IoRecord* wait_ = nullptr;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> gone_{false};  // the device went away while the port was open
  std::string name_;
  DCB settings_{};
};

}  // namespace velmora
