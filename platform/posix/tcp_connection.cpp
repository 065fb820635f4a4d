// The network serial port's TCP connection on POSIX systems: a non-blocking
// socket with TCP_NODELAY (the protocol is lock-step: every byte waits for
// an answer), waits in poll() beside an eventfd that Cancel signals, and the
// same rule as the serial port for closing: never while a call is inside.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "download/byte_connection.h"

namespace velmora {

namespace {

class TcpConnection final : public ByteConnection {
 public:
  TcpConnection() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TcpConnection() override {
    Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  PortError Connect(const std::string& host, const std::string& service, int timeoutMilliseconds) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
      return {PortErrorKind::kNotFound, 0, "", "cannot reach", std::string("no such host: ") + ::gai_strerror(status)};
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
    const int fd = Enter();
    if (fd < 0) return Readiness::kCancelled;
    Readiness result = Readiness::kCancelled;
    for (;;) {
      if (cancelled_) break;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeoutMilliseconds);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) result = Readiness::kTimedOut;
      else if (cancelled_ || ready < 0) result = Readiness::kCancelled;
      else if (fds[0].revents & POLLIN) result = Readiness::kReadable;  // an end of stream reads as 0 bytes
      else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) result = Readiness::kClosed;
      else continue;
      break;
    }
    Leave();
    return result;
  }

  void Cancel() override {
    cancelled_ = true;
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
  }

  std::size_t ReadSome(std::uint8_t* buffer, std::size_t max, bool& closed) override {
    const int fd = Enter();
    if (fd < 0) return 0;
    ssize_t got;
    do {
      got = ::recv(fd, buffer, max, 0);
    } while (got < 0 && errno == EINTR);
    Leave();
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  bool WriteAll(const std::uint8_t* bytes, std::size_t count) override {
    const int fd = Enter();
    if (fd < 0) return false;
    bool ok = true;
    while (count > 0 && ok) {
      const ssize_t put = ::send(fd, bytes, count, MSG_NOSIGNAL);
      if (put > 0) {
        bytes += put;
        count -= static_cast<std::size_t>(put);
      } else if (put < 0 && errno == EINTR) {
        continue;
      } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};  // the send queue is full: wait for room
        ok = ::poll(fds, 2, -1) > 0 && (fds[0].revents & POLLOUT) && !(fds[1].revents & POLLIN);
      } else {
        ok = false;
      }
    }
    Leave();
    return ok;
  }

  void Close() override {
    Cancel();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return users_ == 0; });
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  PortError ConnectTo(const addrinfo& address, int timeoutMilliseconds) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) return {PortErrorKind::kOther, errno, "", "cannot connect to"};
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int error = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, timeoutMilliseconds);
        socklen_t length = sizeof error;
        if (ready <= 0) error = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
    if (error != 0) {
      ::close(fd);
      return {error == ECONNREFUSED ? PortErrorKind::kNotFound : PortErrorKind::kOther, error, "", "cannot connect to",
              "is the serial server running and listening there?"};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = fd;
    return {};
  }

  int Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return -1;
    ++users_;
    return fd_;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;  // guards fd_ and users_
  std::condition_variable idle_;
  int users_ = 0;
  int fd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<ByteConnection> MakeTcpConnection() { return std::make_unique<TcpConnection>(); }

}  // namespace velmora
