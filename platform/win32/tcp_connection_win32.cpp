// The network serial port's TCP connection on Windows: a Winsock socket with
// TCP_NODELAY (the protocol is lock-step), readiness through WSAEventSelect,
// waits beside a manual-reset event that Cancel sets, and the same rule as
// the serial port for closing: never while a call is inside.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "download/byte_connection.h"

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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
      return {PortErrorKind::kNotFound, 0, "", "cannot reach", "no such host"};
    }
    PortError error{PortErrorKind::kNotFound, 0, "", "cannot connect to"};
    for (addrinfo* address = found; address; address = address->ai_next) {
      error = ConnectTo(*address, timeoutMilliseconds);
      if (!error) break;
    }
    ::freeaddrinfo(found);
    return error;
  }

  Readiness WaitReadable(int timeoutMilliseconds) override {
    const SOCKET socket = Enter();
    if (socket == INVALID_SOCKET) return Readiness::kCancelled;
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
    Leave();
    return result;
  }

  void Cancel() override {
    cancelled_ = true;
    ::SetEvent(cancelEvent_);
  }

  std::size_t ReadSome(std::uint8_t* buffer, std::size_t max, bool& closed) override {
    const SOCKET socket = Enter();
    if (socket == INVALID_SOCKET) return 0;
    const int got = ::recv(socket, reinterpret_cast<char*>(buffer), static_cast<int>(max), 0);
    const int error = got < 0 ? ::WSAGetLastError() : 0;
    Leave();
    if (got == 0 || (got < 0 && error != WSAEWOULDBLOCK)) closed = true;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  bool WriteAll(const std::uint8_t* bytes, std::size_t count) override {
    const SOCKET socket = Enter();
    if (socket == INVALID_SOCKET) return false;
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
    Leave();
    return ok && count == 0;
  }

  void Close() override {
    Cancel();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return users_ == 0; });
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  PortError ConnectTo(const addrinfo& address, int timeoutMilliseconds) {
    const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) return {PortErrorKind::kOther, ::WSAGetLastError(), "", "cannot connect to"};
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    int error = 0;
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
      error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval limit{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
        const int ready = ::select(0, nullptr, &writable, &failed, &limit);
        int length = sizeof error;
        if (ready <= 0) error = WSAETIMEDOUT;
        else if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) error = ::WSAGetLastError();
        else if (error == 0 && FD_ISSET(socket, &failed)) error = WSAECONNREFUSED;
      }
    }
    if (error != 0) {
      ::closesocket(socket);
      return {error == WSAECONNREFUSED ? PortErrorKind::kNotFound : PortErrorKind::kOther, error, "",
              "cannot connect to", "is the serial server running and listening there?"};
    }
    ::WSAEventSelect(socket, readEvent_, FD_READ | FD_CLOSE);
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = socket;
    return {};
  }

  SOCKET Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ == INVALID_SOCKET) return INVALID_SOCKET;
    ++users_;
    return socket_;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;  // guards socket_ and users_
  std::condition_variable idle_;
  int users_ = 0;
  SOCKET socket_ = INVALID_SOCKET;
  WSAEVENT readEvent_;
  HANDLE cancelEvent_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> peerClosed_{false};  // the server closed its side (FD_CLOSE seen)
};

}  // namespace

std::unique_ptr<ByteConnection> MakeTcpConnection() { return std::make_unique<WinsockConnection>(); }

}  // namespace velmora
