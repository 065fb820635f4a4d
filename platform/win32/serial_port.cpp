#include "platform/win32/serial_port.h"

#include <algorithm>
#include <chrono>
#include <cctype>

#include "platform/win32/device_names.h"
#include "platform/win32/utf16.h"
#include "platform/platform.h"

namespace velmora {

namespace {

constexpr DWORD kQueueSize = 4096;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kGoneCheckMilliseconds = 1000;
// How long an operation that was cancelled, or whose device is gone, may
// take to end before its record is left to the system.
constexpr DWORD kSettleMilliseconds = 500;
// Every wait inside the port ends within the bounds above once the port is
// stopped; this one only guards Close against a call the system never returns from.
constexpr auto kUsersLeaveLimit = std::chrono::seconds(5);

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

// A folder or a file on disk named as the port: something there, but no
// device. (Opened as a device, a folder fails as if it were in use.)
bool NamesFileOrFolder(const std::string& name) {
  if (HasDevicePrefix(name) || IsComName(name)) return false;
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(name).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

}  // namespace

std::string Win32DeviceName(const std::string& name) {
  return HasDevicePrefix(name) ? name : "\\\\.\\" + name;
}

std::unique_ptr<SerialPort> MakeSerialPort() { return std::make_unique<Win32SerialPort>(); }

// Opened without asking to read or write, and closed at once: enough for
// the driver to say whether the device is there (or held by another
// program) without any setting or line touched. Only for a port no list
// has: the listed ones are never opened to be looked at.
bool UnlistedPortOpens(const std::string& name) {
  if (!HasDevicePrefix(name) && !IsComName(name)) return false;
  const HANDLE handle =
      ::CreateFileW(WideFromUtf8(Win32DeviceName(name)).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return KindOfOpenError(::GetLastError()) == PortErrorKind::kBusy;
  const bool device = ::GetFileType(handle) == FILE_TYPE_CHAR;
  ::CloseHandle(handle);
  return device;
}

// One overlapped operation's record: the OVERLAPPED with its event, and the
// word that WaitCommEvent writes its mask into. The system owns both while
// the operation is pending. An operation that neither ends nor can be
// cancelled (wine's WaitCommEvent on a pseudo-terminal that hung up) keeps
// them: such a record is left to the system, never reused or freed under it.
struct Win32SerialPort::IoRecord {
  OVERLAPPED op{};
  DWORD mask = 0;
  std::atomic<bool> pending{false};  // started and not yet seen to end

  void Begin() {
    const HANDLE event = op.hEvent;
    op = OVERLAPPED{};
    op.hEvent = event;
    mask = 0;
    ::ResetEvent(event);
  }
};

Win32SerialPort::Win32SerialPort(EventMaker makeEvent) : makeEvent_(makeEvent ? makeEvent : ManualResetEvent) {
  cancelEvent_ = makeEvent_();
  MakeRecords();
}

Win32SerialPort::~Win32SerialPort() {
  Close();
  LeaveAbandonedRecords();
  for (IoRecord* record : {read_, write_, wait_}) {
    if (!record) continue;
    if (record->op.hEvent) ::CloseHandle(record->op.hEvent);
    delete record;
  }
  if (cancelEvent_) ::CloseHandle(cancelEvent_);
}

// Each record with its event; false when an event cannot be made.
bool Win32SerialPort::MakeRecords() {
  bool made = true;
  for (IoRecord** record : {&read_, &write_, &wait_}) {
    if (!*record) *record = new IoRecord;
    if (!(*record)->op.hEvent) (*record)->op.hEvent = makeEvent_();
    made = made && (*record)->op.hEvent != nullptr;
  }
  return made;
}

// A record whose operation is still pending stays the system's: the port
// lets go of it (with its event, which the system sets at the end) and makes
// a new one when it needs one. Only a device that went away or a stop that
// a cancel could not carry out leaves one, and only after Close has closed
// the handle, which ends the operation on every driver that ends any.
void Win32SerialPort::LeaveAbandonedRecords() {
  for (IoRecord** record : {&read_, &write_, &wait_}) {
    if (!*record || !(*record)->pending) continue;
    if (::WaitForSingleObject((*record)->op.hEvent, kSettleMilliseconds) == WAIT_OBJECT_0) {
      (*record)->pending = false;
      continue;
    }
    *record = nullptr;  // left to the system on purpose
  }
}

PortError Win32SerialPort::Fail(PortErrorKind kind, DWORD code, const char* what) const {
  return PortError(kind, static_cast<int>(code), name_, what);
}

PortError Win32SerialPort::Open(const std::string& name) {
  std::lock_guard<std::mutex> lock(lifeMutex_);
  name_ = name;
  if (handle_ != INVALID_HANDLE_VALUE) return Fail(PortErrorKind::kBusy, 0, "cannot open");
  LeaveAbandonedRecords();
  if (!cancelEvent_) cancelEvent_ = makeEvent_();
  if (!MakeRecords() || !cancelEvent_) {
    return Fail(PortErrorKind::kNoWaitEvent, ::GetLastError(), "cannot create the events for");
  }
  if (NamesFileOrFolder(name)) return Fail(PortErrorKind::kNotATerminal, 0, "cannot open");
  const HANDLE handle = ::CreateFileW(WideFromUtf8(Win32DeviceName(name)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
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
  gone_ = false;
  handle_ = handle;
  guard_.Set(handle);  // calls may use the port from now on
  return {};
}

bool Win32SerialPort::GetLineSettings() {
  settings_ = DCB{};
  settings_.DCBlength = sizeof settings_;
  Use use(guard_, !cancelled_);
  if (use && ::GetCommState(use.handle(), &settings_)) return true;
  settings_ = DCB{};
  settings_.DCBlength = sizeof settings_;
  return false;
}

PortError Win32SerialPort::SetLineSettings(const LineSettings& line) {
  Use use(guard_, !cancelled_);
  if (!use) return Fail(PortErrorKind::kOther, ERROR_INVALID_HANDLE, "cannot configure");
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
  Use use(guard_);
  if (use) ::PurgeComm(use.handle(), kPurgeAll);
}

void Win32SerialPort::SetModemLines(ModemLines lines) {
  Use use(guard_);
  if (!use) return;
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

// The device went away: every later wait says so at once.
WaitResult Win32SerialPort::Gone() {
  gone_ = true;
  return WaitResult::kHangup;
}

// Waits for the pending operation on record to end. Some drivers (and wine
// on a pseudo-terminal) never end an operation when the device goes away, so
// while it is pending the device is looked at once a second: an idle check,
// no spinning. A stop (CancelWait) or the device gone ends the wait here,
// whether or not the operation itself can be cancelled.
Win32SerialPort::IoEnd Win32SerialPort::Await(HANDLE handle, IoRecord& record, DWORD& count) {
  const HANDLE events[2] = {record.op.hEvent, cancelEvent_};
  for (;;) {
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, kGoneCheckMilliseconds);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_TIMEOUT) {
      bool gone = false;
      QueuedBytes(handle, gone);
      if (!gone) continue;
    }
    // Stopped, or the device is gone (a wait that failed counts as that).
    const bool stopped = cancelled_ || woke == WAIT_OBJECT_0 + 1;
    if (!stopped) {
      gone_ = true;
      ::SetCommMask(handle, 0);  // ends a WaitCommEvent where a cancel does not (wine)
    }
    Settle(handle, record);
    return stopped ? IoEnd::kCancelled : IoEnd::kGone;
  }
  count = 0;
  const bool done = ::GetOverlappedResult(handle, &record.op, &count, FALSE) != 0;
  // The event is set only as the operation ends, so the record is free again
  // whatever its status says. Wine can leave a WaitCommEvent that ended at
  // once showing "pending": it writes that status after it started the
  // wait, over the wait's own result. Taken at its word, the port looked
  // busy for good and the download ended as if the device had gone; a wait
  // that ended so is only a reason to look at the queue again.
  record.pending = false;
  return done ? IoEnd::kDone : IoEnd::kFailed;
}

// Asks the system to cancel a pending operation and gives it a bounded time
// to end. True when it ended and its record is free again; otherwise the
// record stays pending (see LeaveAbandonedRecords).
bool Win32SerialPort::Settle(HANDLE handle, IoRecord& record) {
  if (!record.pending) return true;
  ::CancelIoEx(handle, &record.op);  // may fail: wine cannot cancel a WaitCommEvent
  if (::WaitForSingleObject(record.op.hEvent, kSettleMilliseconds) != WAIT_OBJECT_0) return false;
  record.pending = false;  // the event is set as it ends, whatever the status shows (see Await)
  return true;
}

WaitResult Win32SerialPort::WaitForInput() {
  Use use(guard_, !cancelled_);
  for (;;) {
    if (!use || cancelled_) return WaitResult::kCancelled;
    if (gone_ || wait_->pending) return WaitResult::kHangup;
    // With a valid handle, the status only fails to read when the device is
    // gone (an adapter unplugged, the other side of the line hung up).
    bool failed = false;
    if (QueuedBytes(use.handle(), failed) > 0) return WaitResult::kInput;
    if (failed) return Gone();
    wait_->Begin();
    if (::WaitCommEvent(use.handle(), &wait_->mask, &wait_->op)) continue;
    const DWORD code = ::GetLastError();
    if (code != ERROR_IO_PENDING) {
      if (cancelled_) return WaitResult::kCancelled;
      if (MeansGone(code)) return Gone();
      continue;  // ended early (wine: ERROR_OPERATION_ABORTED); the queue is looked at again
    }
    wait_->pending = true;
    DWORD unused = 0;
    const IoEnd end = Await(use.handle(), *wait_, unused);
    if (end == IoEnd::kCancelled) return WaitResult::kCancelled;
    if (end == IoEnd::kGone) return WaitResult::kHangup;
    // Windows ends a wait cut short by SetCommMask with an empty mask, wine
    // with ERROR_OPERATION_ABORTED; either way the queue is looked at again.
  }
}

void Win32SerialPort::CancelWait() {
  cancelled_ = true;
  if (cancelEvent_) ::SetEvent(cancelEvent_);
  Use use(guard_);
  if (use) ::SetCommMask(use.handle(), 0);  // ends a pending WaitCommEvent
}

std::size_t Win32SerialPort::Read(std::uint8_t* buffer, std::size_t max) {
  Use use(guard_, !cancelled_);
  if (!use || max == 0 || gone_ || read_->pending) return 0;
  bool failed = false;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(max, QueuedBytes(use.handle(), failed)));
  if (wanted == 0) return 0;
  DWORD got = 0;
  read_->Begin();
  if (::ReadFile(use.handle(), buffer, wanted, &got, &read_->op)) return got;
  if (::GetLastError() == ERROR_IO_PENDING) {
    read_->pending = true;
    if (Await(use.handle(), *read_, got) == IoEnd::kDone) return got;
  }
  DWORD errors = 0;
  ::ClearCommError(use.handle(), &errors, nullptr);
  return 0;
}

bool Win32SerialPort::Write(const std::uint8_t* bytes, std::size_t count) {
  Use use(guard_, !cancelled_);
  while (count > 0) {
    if (!use || cancelled_ || gone_ || write_->pending) return false;
    DWORD put = 0;
    write_->Begin();
    bool done = ::WriteFile(use.handle(), bytes, static_cast<DWORD>(count), &put, &write_->op) != 0;
    if (!done && ::GetLastError() == ERROR_IO_PENDING) {
      write_->pending = true;
      done = Await(use.handle(), *write_, put) == IoEnd::kDone;
    }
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
  CancelWait();  // ends any wait, so the calls inside leave promptly
  std::lock_guard<std::mutex> lock(lifeMutex_);
  // A call still inside after the limit is one that only closing the handle
  // ends: the handle is closed all the same.
  guard_.TakeWhenIdle(kUsersLeaveLimit);
  if (handle_ == INVALID_HANDLE_VALUE) return;
  ::SetCommMask(handle_, 0);
  ::PurgeComm(handle_, kPurgeAll);
  // The port's earlier settings are not put back: a DCB with DTR control
  // enabled would raise DTR again on its way out. Closing also ends an
  // operation that a cancel could not.
  ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace velmora
