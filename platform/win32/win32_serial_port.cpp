#include "platform/win32/win32_serial_port.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr DWORD kQueueSize = 4096;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kGoneCheckMilliseconds = 1000;

PortErrorKind KindOfOpenError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return PortErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:  // what Windows says for a port another program holds
    case ERROR_SHARING_VIOLATION: return PortErrorKind::kBusy;
    default: return PortErrorKind::kOther;
  }
}

// Failures that mean the device is gone (a USB adapter unplugged): waiting
// again would fail again at once.
bool MeansGone(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_BAD_COMMAND || code == ERROR_DEVICE_NOT_CONNECTED ||
         code == ERROR_GEN_FAILURE || code == ERROR_INVALID_HANDLE || code == ERROR_DEVICE_REMOVED;
}

HANDLE ManualResetEvent() { return ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

std::string Win32DeviceName(const std::string& name) {
  return name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
}

std::unique_ptr<SerialPort> MakeSerialPort() { return std::make_unique<Win32SerialPort>(); }

// The handle held for one operation; handle() is INVALID_HANDLE_VALUE when
// the port is closed (or, unless allowed, being stopped) and the operation must fail.
class Win32SerialPort::Use {
 public:
  Use(Win32SerialPort& port, bool evenIfCancelled) : port_(port) {
    std::lock_guard<std::mutex> lock(port_.mutex_);
    if (port_.handle_ == INVALID_HANDLE_VALUE || (!evenIfCancelled && port_.cancelled_)) return;
    handle_ = port_.handle_;
    ++port_.users_;
  }
  ~Use() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    std::lock_guard<std::mutex> lock(port_.mutex_);
    if (--port_.users_ == 0) port_.idle_.notify_all();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  HANDLE handle() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  Win32SerialPort& port_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

Win32SerialPort::Win32SerialPort() : cancelEvent_(ManualResetEvent()) {
  osWrite_.hEvent = ManualResetEvent();
  osRead_.hEvent = ManualResetEvent();
  osWait_.hEvent = ManualResetEvent();
}

Win32SerialPort::~Win32SerialPort() {
  Close();
  for (HANDLE event : {osWrite_.hEvent, osRead_.hEvent, osWait_.hEvent, cancelEvent_}) {
    if (event) ::CloseHandle(event);
  }
}

PortError Win32SerialPort::Fail(PortErrorKind kind, DWORD code, const char* what) const {
  return PortError(kind, static_cast<int>(code), name_, what);
}

PortError Win32SerialPort::Open(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  if (handle_ != INVALID_HANDLE_VALUE) return Fail(PortErrorKind::kBusy, 0, "cannot open");
  if (!cancelEvent_ || !osWrite_.hEvent || !osRead_.hEvent || !osWait_.hEvent) {
    return Fail(PortErrorKind::kOther, ::GetLastError(), "cannot create the events for");
  }
  const HANDLE handle = ::CreateFileA(Win32DeviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return Fail(KindOfOpenError(code), code, "cannot open");
  }
  if (::GetFileType(handle) != FILE_TYPE_CHAR) {
    ::CloseHandle(handle);
    return Fail(PortErrorKind::kNotATerminal, 0, "cannot open");
  }
  ::SetCommMask(handle, EV_RXCHAR);
  ::SetupComm(handle, kQueueSize, kQueueSize);
  ::PurgeComm(handle, kPurgeAll);
  // Reads return at once with what is queued; writes have no time-out.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 1000;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 0;
  ::SetCommTimeouts(handle, &timeouts);
  ::ResetEvent(cancelEvent_);
  cancelled_ = false;
  handle_ = handle;
  return {};
}

bool Win32SerialPort::GetLineSettings() {
  settings_ = DCB{};
  settings_.DCBlength = sizeof settings_;
  Use use(*this, false);
  if (use.ok() && ::GetCommState(use.handle(), &settings_)) return true;
  settings_ = DCB{};
  settings_.DCBlength = sizeof settings_;
  return false;
}

PortError Win32SerialPort::SetLineSettings(const LineSettings& line) {
  Use use(*this, false);
  if (!use.ok()) return Fail(PortErrorKind::kOther, ERROR_INVALID_HANDLE, "cannot configure");
  DCB dcb = settings_;
  dcb.BaudRate = line.baudRate;
  dcb.ByteSize = static_cast<BYTE>(line.dataBits);
  dcb.Parity = line.parity == Parity::kNone ? NOPARITY : line.parity == Parity::kOdd ? ODDPARITY : EVENPARITY;
  dcb.StopBits = line.stopBits == StopBits::kOne ? ONESTOPBIT : TWOSTOPBITS;
  dcb.fBinary = 1;
  dcb.fOutxCtsFlow = line.flowControl;
  dcb.fOutxDsrFlow = 0;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = line.flowControl;
  dcb.fInX = line.flowControl;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fAbortOnError = 0;
  // The download raises and drops DTR itself; RTS stays low unless the line
  // uses it for flow control.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = line.flowControl ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  if (!::SetCommState(use.handle(), &dcb)) {
    return Fail(PortErrorKind::kSettings, ::GetLastError(), "cannot configure");
  }
  return {};
}

void Win32SerialPort::Purge() {
  Use use(*this, true);
  if (use.ok()) ::PurgeComm(use.handle(), kPurgeAll);
}

void Win32SerialPort::SetModemLines(ModemLines lines) {
  Use use(*this, true);
  if (!use.ok()) return;
  // Drops first, then raises, so neither line passes through a level it is not asked for.
  if (!lines.dtr) ::EscapeCommFunction(use.handle(), CLRDTR);
  if (!lines.rts) ::EscapeCommFunction(use.handle(), CLRRTS);
  if (lines.dtr) ::EscapeCommFunction(use.handle(), SETDTR);
  if (lines.rts) ::EscapeCommFunction(use.handle(), SETRTS);
}

DWORD Win32SerialPort::QueuedBytes(HANDLE handle, bool& failed) {
  DWORD errors = 0;
  COMSTAT status{};
  failed = !::ClearCommError(handle, &errors, &status);
  return failed ? 0 : status.cbInQue;
}

// Waits for a pending overlapped operation to end. A cancellable one also
// ends when CancelWait runs: the operation is then cancelled, and its end
// still awaited, so that its record is free again when this returns.
bool Win32SerialPort::FinishPending(HANDLE handle, OVERLAPPED& op, DWORD& count, bool cancellable) {
  if (cancellable) {
    const HANDLE events[2] = {op.hEvent, cancelEvent_};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) ::CancelIoEx(handle, &op);
  }
  return ::GetOverlappedResult(handle, &op, &count, TRUE) != 0;
}

WaitResult Win32SerialPort::WaitForInput() {
  Use use(*this, false);
  for (;;) {
    if (!use.ok() || cancelled_) return WaitResult::kCancelled;
    // With a valid handle, the status only fails to read when the device is
    // gone (an adapter unplugged, the other side of the line hung up).
    bool failed = false;
    if (QueuedBytes(use.handle(), failed) > 0) return WaitResult::kInput;
    if (failed) return WaitResult::kHangup;
    DWORD mask = 0;
    ::ResetEvent(osWait_.hEvent);
    if (::WaitCommEvent(use.handle(), &mask, &osWait_)) continue;
    const DWORD code = ::GetLastError();
    if (code != ERROR_IO_PENDING) {
      if (cancelled_) return WaitResult::kCancelled;
      if (MeansGone(code)) return WaitResult::kHangup;
      continue;  // ended early (wine: ERROR_OPERATION_ABORTED); the queue is looked at again
    }
    const WaitEnd end = AwaitCommEvent(use.handle());
    if (end == WaitEnd::kCancelled) return WaitResult::kCancelled;
    if (end == WaitEnd::kGone) return WaitResult::kHangup;
    // Windows ends a wait cut short by SetCommMask with an empty mask, wine
    // with ERROR_OPERATION_ABORTED; either way the queue is looked at again.
  }
}

// Waits for the pending WaitCommEvent. Some drivers (and wine on a
// pseudo-terminal) never end it when the device goes away, so while it is
// pending the device is looked at once a second: an idle check, no spinning.
Win32SerialPort::WaitEnd Win32SerialPort::AwaitCommEvent(HANDLE handle) {
  const HANDLE events[2] = {osWait_.hEvent, cancelEvent_};
  for (;;) {
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, kGoneCheckMilliseconds);
    bool gone = false;
    if (woke == WAIT_TIMEOUT) {
      QueuedBytes(handle, gone);
      if (!gone) continue;
    }
    if (woke != WAIT_OBJECT_0) ::CancelIoEx(handle, &osWait_);
    DWORD unused = 0;
    ::GetOverlappedResult(handle, &osWait_, &unused, TRUE);  // the record is free again once this returns
    if (cancelled_) return WaitEnd::kCancelled;
    return gone ? WaitEnd::kGone : WaitEnd::kEnded;
  }
}

void Win32SerialPort::CancelWait() {
  cancelled_ = true;
  if (cancelEvent_) ::SetEvent(cancelEvent_);
  Use use(*this, true);
  if (use.ok()) ::SetCommMask(use.handle(), 0);  // ends a pending WaitCommEvent
}

std::size_t Win32SerialPort::Read(std::uint8_t* buffer, std::size_t max) {
  Use use(*this, false);
  if (!use.ok() || max == 0) return 0;
  bool failed = false;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(max, QueuedBytes(use.handle(), failed)));
  if (wanted == 0) return 0;
  DWORD got = 0;
  ::ResetEvent(osRead_.hEvent);
  if (::ReadFile(use.handle(), buffer, wanted, &got, &osRead_)) return got;
  if (::GetLastError() == ERROR_IO_PENDING && FinishPending(use.handle(), osRead_, got, false)) return got;
  DWORD errors = 0;
  ::ClearCommError(use.handle(), &errors, nullptr);
  return got;
}

bool Win32SerialPort::Write(const std::uint8_t* bytes, std::size_t count) {
  Use use(*this, false);
  while (count > 0) {
    if (!use.ok() || cancelled_) return false;
    DWORD put = 0;
    ::ResetEvent(osWrite_.hEvent);
    bool done = ::WriteFile(use.handle(), bytes, static_cast<DWORD>(count), &put, &osWrite_) != 0;
    if (!done && ::GetLastError() == ERROR_IO_PENDING) done = FinishPending(use.handle(), osWrite_, put, true);
    if (!done || put == 0) {
      DWORD errors = 0;
      ::ClearCommError(use.handle(), &errors, nullptr);
      return false;
    }
    bytes += put;
    count -= put;
  }
  return true;
}

void Win32SerialPort::Close() {
  CancelWait();  // ends any wait, so the users below leave promptly
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return users_ == 0; });
  if (handle_ == INVALID_HANDLE_VALUE) return;
  ::SetCommMask(handle_, 0);
  ::PurgeComm(handle_, kPurgeAll);
  // The port's earlier settings are not put back: a DCB with DTR control
  // enabled would raise DTR again on its way out.
  ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace velmora
