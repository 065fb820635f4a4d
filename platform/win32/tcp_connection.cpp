// The network serial port's TCP connection on Windows: a Winsock socket with
// TCP_NODELAY (the protocol is lock-step), readiness through WSAEventSelect,
// waits beside a manual-reset event that Cancel sets, and the same rule as
// the serial port for closing: never while a call is inside.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "download/byte_connection.h"
#include "download/in_use_guard.h"
#include "platform/platform.h"

namespace velmora {

namespace {

// Winsock is started once for the process and left running until it exits.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A name lookup on a thread of its own: getaddrinfo cannot be cancelled, and
// a name server that never answers holds it for seconds. A wait that is
// cancelled or times out leaves the thread to finish alone; whichever side
// is last frees the result.
class NameLookup {
 public:
  static std::shared_ptr<NameLookup> Start(const std::string& host, const std::string& service) {
    auto lookup = std::make_shared<NameLookup>();
    if (!lookup->done_) return nullptr;
    try {
      std::thread([lookup, host, service] { lookup->Run(host, service); }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return lookup;
  }
  NameLookup() : done_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~NameLookup() {
    if (found_) ::freeaddrinfo(found_);
    if (done_) ::CloseHandle(done_);
  }
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  HANDLE Done() const { return done_; }
  // After Done is set: getaddrinfo's status, and its list (the caller frees it).
  int Take(addrinfo*& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    found = found_;
    found_ = nullptr;
    return status_;
  }

 private:
  void Run(const std::string& host, const std::string& service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    found_ = status == 0 ? found : nullptr;
    ::SetEvent(done_);
  }

  std::mutex mutex_;
  int status_ = WSANO_RECOVERY;
  addrinfo* found_ = nullptr;
  const HANDLE done_;
};

class WinsockConnection final : public ByteConnection {
 public:
  WinsockConnection()
      : readEvent_(::WSACreateEvent()), cancelEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~WinsockConnection() override {
    Close();
    ::WSACloseEvent(readEvent_);
    ::CloseHandle(cancelEvent_);
  }

  PortError Connect(const std::string& host, const std::string& service, int timeoutMilliseconds) override {
    if (!StartWinsock()) return {PortErrorKind::kOther, ::WSAGetLastError(), "", "cannot start networking for"};
    addrinfo* found = nullptr;
    if (PortError error = Resolve(host, service, timeoutMilliseconds, found)) return error;
    PortError error{PortErrorKind::kNotFound, 0, "", "cannot connect to"};
    for (addrinfo* address = found; address && !cancelled_; address = address->ai_next) {
      error = ConnectTo(*address, timeoutMilliseconds);
      if (!error) break;
    }
    ::freeaddrinfo(found);
    return error;
  }

  Readiness WaitReadable(int timeoutMilliseconds) override {
    const Use use(guard_);
    if (!use) return Readiness::kCancelled;
    const SOCKET socket = use.handle();
    Readiness result = Readiness::kTimedOut;
    u_long queued = 0;
    if (cancelled_) {
      result = Readiness::kCancelled;
    } else if (peerClosed_) {
      result = Readiness::kReadable;  // FD_CLOSE comes once: from then on a read gives what is left, then 0
    } else if (::ioctlsocket(socket, FIONREAD, &queued) == 0 && queued > 0) {
      result = Readiness::kReadable;  // FD_READ is posted once per recv: bytes may be left from the last one
    } else {
      const WSAEVENT events[2] = {readEvent_, cancelEvent_};
      const DWORD limit = timeoutMilliseconds < 0 ? WSA_INFINITE : static_cast<DWORD>(timeoutMilliseconds);
      const DWORD woke = ::WSAWaitForMultipleEvents(2, events, FALSE, limit, FALSE);
      WSANETWORKEVENTS happened{};
      if (woke == WSA_WAIT_TIMEOUT) {
        result = Readiness::kTimedOut;
      } else if (woke != WSA_WAIT_EVENT_0 || cancelled_) {
        result = Readiness::kCancelled;
      } else if (::WSAEnumNetworkEvents(socket, readEvent_, &happened) != 0) {
        result = Readiness::kClosed;
      } else {
        // A close reads as 0 bytes once what came before it is read.
        if (happened.lNetworkEvents & FD_CLOSE) peerClosed_ = true;
        result = (happened.lNetworkEvents & (FD_READ | FD_CLOSE)) ? Readiness::kReadable : Readiness::kTimedOut;
      }
    }
    return result;
  }

  void Cancel() override {
    cancelled_ = true;
    ::SetEvent(cancelEvent_);
  }

  std::size_t ReadSome(std::uint8_t* buffer, std::size_t max, bool& closed) override {
    int got, error;
    {
      const Use use(guard_);
      if (!use) return 0;
      got = ::recv(use.handle(), reinterpret_cast<char*>(buffer), static_cast<int>(max), 0);
      error = got < 0 ? ::WSAGetLastError() : 0;
    }
    if (got == 0 || (got < 0 && error != WSAEWOULDBLOCK)) closed = true;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  bool WriteAll(const std::uint8_t* bytes, std::size_t count) override {
    const Use use(guard_);
    if (!use) return false;
    const SOCKET socket = use.handle();
    bool ok = true;
    // Not stopped by Cancel: a closing port still sends its DTR-off and purge.
    while (count > 0 && ok) {
      const int put = ::send(socket, reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
      if (put > 0) {
        bytes += put;
        count -= static_cast<std::size_t>(put);
      } else if (put < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(socket, &writable);
        timeval tick{0, 100000};  // the send queue is full: look again, and at cancellation, every 100 ms
        ok = !cancelled_ && ::select(0, nullptr, &writable, nullptr, &tick) >= 0;
      } else {
        ok = false;
      }
    }
    return ok && count == 0;
  }

  void Close() override {
    Cancel();  // wakes any wait, so the calls inside leave promptly
    const SOCKET socket = guard_.TakeWhenIdle();
    if (socket != INVALID_SOCKET) ::closesocket(socket);
  }

 private:
  // Waits for the name lookup beside the cancel event.
  PortError Resolve(const std::string& host, const std::string& service, int timeoutMilliseconds,
                    addrinfo*& found) {
    const std::shared_ptr<NameLookup> lookup = NameLookup::Start(host, service);
    if (!lookup) return {PortErrorKind::kOther, static_cast<int>(::GetLastError()), "", "cannot look up the name of"};
    const HANDLE events[2] = {lookup->Done(), cancelEvent_};
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(timeoutMilliseconds));
    if (cancelled_ || woke == WAIT_OBJECT_0 + 1) return {PortErrorKind::kOther, 0, "", "stopped connecting to"};
    if (woke == WAIT_TIMEOUT) {
      return {PortErrorKind::kNotFound, 0, "", "cannot reach",
              "the name server did not answer within " + std::to_string(timeoutMilliseconds / 1000) + " s"};
    }
    if (lookup->Take(found) != 0) return {PortErrorKind::kNotFound, 0, "", "cannot reach", "no such host"};
    return {};
  }

  PortError ConnectTo(const addrinfo& address, int timeoutMilliseconds) {
    const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) return {PortErrorKind::kOther, ::WSAGetLastError(), "", "cannot connect to"};
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // The connect's end is an event too, so that Cancel ends the wait for it.
    ::WSAEventSelect(socket, readEvent_, FD_CONNECT);
    int error = 0;
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
      error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        const WSAEVENT events[2] = {readEvent_, cancelEvent_};
        const DWORD woke =
            ::WSAWaitForMultipleEvents(2, events, FALSE, static_cast<DWORD>(timeoutMilliseconds), FALSE);
        WSANETWORKEVENTS happened{};
        if (cancelled_ || woke == WSA_WAIT_EVENT_0 + 1) error = WSAECANCELLED;
        else if (woke == WSA_WAIT_TIMEOUT) error = WSAETIMEDOUT;
        else if (::WSAEnumNetworkEvents(socket, readEvent_, &happened) != 0) error = ::WSAGetLastError();
        else error = (happened.lNetworkEvents & FD_CONNECT) ? happened.iErrorCode[FD_CONNECT_BIT] : WSAETIMEDOUT;
      }
    }
    if (error == WSAECANCELLED || (error == 0 && cancelled_)) {
      ::closesocket(socket);
      return {PortErrorKind::kOther, 0, "", "stopped connecting to"};
    }
    if (error != 0) {
      ::closesocket(socket);
      return {error == WSAECONNREFUSED ? PortErrorKind::kNotFound : PortErrorKind::kOther, error, "",
              "cannot connect to", "is the serial server running and listening there?"};
    }
    ::WSAEventSelect(socket, readEvent_, FD_READ | FD_CLOSE);
    guard_.Set(socket);
    return {};
  }

  using Use = InUseGuard<SOCKET>::Use;
  InUseGuard<SOCKET> guard_{INVALID_SOCKET};
  WSAEVENT readEvent_;
  HANDLE cancelEvent_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> peerClosed_{false};  // the server closed its side (FD_CLOSE seen)
};

}  // namespace

std::unique_ptr<ByteConnection> MakeTcpConnection() { return std::make_unique<WinsockConnection>(); }

bool IsConnectionRefused(int code) { return code == WSAECONNREFUSED; }
bool IsConnectionTimeout(int code) { return code == WSAETIMEDOUT; }

}  // namespace velmora
