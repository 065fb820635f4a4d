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
#include <cstdint>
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

// A name lookup on a thread of its own: getaddrinfo cannot be cancelled, and
// a name server that never answers holds it for seconds. A wait that is
// cancelled or times out leaves the thread to finish alone; whichever side
// is last frees the result.
class NameLookup {
 public:
  // Returns null when the eventfd or the thread cannot be made. The lambda holds its own
  // shared_ptr and copies of both strings, so the thread needs nothing from a caller that has
  // given up.
  static std::shared_ptr<NameLookup> Start(const std::string& host, const std::string& service) {
    auto lookup = std::make_shared<NameLookup>();
    if (lookup->doneFd_ < 0) return nullptr;
    try {
      std::thread([lookup, host, service] { lookup->Run(host, service); }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return lookup;
  }
  NameLookup() : doneFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~NameLookup() {
    if (found_) ::freeaddrinfo(found_);
    if (doneFd_ >= 0) ::close(doneFd_);
  }
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  int DoneFd() const { return doneFd_; }
  // After DoneFd became readable: getaddrinfo's status, and its list (the caller frees it).
  int Take(addrinfo*& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    found = found_;
    // The list now belongs to the caller; left in found_, it would be freed a second time by the
    // destructor.
    found_ = nullptr;
    return status_;
  }

 private:
  void Run(const std::string& host, const std::string& service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Runs without mutex_, which is taken only to store the outcome.
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    found_ = status == 0 ? found : nullptr;
    // Signalled last, so whoever DoneFd wakes finds status and list in place.
    const std::uint64_t one = 1;
    (void)!::write(doneFd_, &one, sizeof one);
  }

  std::mutex mutex_;
  // An error until Run stores the outcome, so that an early Take cannot pass for a success with an
  // empty list.
  int status_ = EAI_SYSTEM;
  addrinfo* found_ = nullptr;
  const int doneFd_;
};

// Connect puts a connected descriptor into guard_, the calls borrow it through a Use, and Close
// takes it back. Nothing here clears cancelled_, so after Cancel or Close the object cannot
// connect again.
class TcpConnection final : public ByteConnection {
 public:
  TcpConnection() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TcpConnection() override {
    // Close still signals wakeFd_, so the eventfd may go only after it.
    Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  // Tries the addresses in the resolver's order and reports the error of the last one tried. The
  // timeout applies to each step, not to the whole: with 5000 ms and two addresses that do not
  // answer, the lookup and both attempts can add up to about 15 s.
  PortError Connect(const std::string& host, const std::string& service, int timeoutMilliseconds) override {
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
    const int fd = use.handle();
    Readiness result = Readiness::kCancelled;
    for (;;) {
      if (cancelled_) break;
      // POLLIN is tested before the hang-up flags below, so bytes that arrived before the peer
      // closed are still read.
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
    return result;
  }

  void Cancel() override {
    // The flag is set before the wake-up, so a woken wait sees it. The eventfd is not read
    // anywhere in this class: it stays readable, and a poll that starts later returns at once as
    // well.
    cancelled_ = true;
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
  }

  // A result of 0 with closed untouched means nothing to read now, or no descriptor to use. max
  // must be above 0: recv into an empty buffer returns 0, which is taken for the end of the
  // stream.
  std::size_t ReadSome(std::uint8_t* buffer, std::size_t max, bool& closed) override {
    ssize_t got;
    int error = 0;
    {
      const Use use(guard_);
      if (!use) return 0;
      do {
        got = InjectFault(FaultPoint::kReceive) ? -1 : ::recv(use.handle(), buffer, max, 0);
      } while (got < 0 && errno == EINTR);
      // Saved before the Use is released, which could change errno.
      error = errno;
    }
    if (got == 0 || (got < 0 && error != EAGAIN && error != EWOULDBLOCK)) closed = true;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  // Blocks until everything is handed to the system. If send takes 600 of 1000 bytes, the next
  // round offers the remaining 400. On false, part of the data may already have gone out.
  bool WriteAll(const std::uint8_t* bytes, std::size_t count) override {
    const Use use(guard_);
    if (!use) return false;
    const int fd = use.handle();
    bool ok = true;
    while (count > 0 && ok) {
      const ssize_t put = InjectFault(FaultPoint::kSend) ? -1 : ::send(fd, bytes, count, MSG_NOSIGNAL);
      if (put > 0) {
        bytes += put;
        count -= static_cast<std::size_t>(put);
      } else if (put < 0 && errno == EINTR) {
        continue;
      } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};  // the send queue is full: wait for room
        // There is no time limit here, so Cancel is what frees a write to a peer that stopped
        // reading; it wins even when room appears at the same moment.
        ok = ::poll(fds, 2, -1) > 0 && (fds[0].revents & POLLOUT) && !(fds[1].revents & POLLIN);
      } else {
        ok = false;
      }
    }
    return ok;
  }

  void Close() override {
    Cancel();  // wakes any wait, so the calls inside leave promptly
    // Waits until no call holds a Use; closing earlier could let a call reach an unrelated file
    // that was given the same number.
    const int fd = guard_.TakeWhenIdle();
    if (fd >= 0) ::close(fd);
  }

 private:
  // Waits for the name lookup beside the cancel signal.
  PortError Resolve(const std::string& host, const std::string& service, int timeoutMilliseconds,
                    addrinfo*& found) {
    const std::shared_ptr<NameLookup> lookup = NameLookup::Start(host, service);
    if (!lookup) return {PortErrorKind::kOther, errno, "", "cannot look up the name of"};
    pollfd fds[2] = {{lookup->DoneFd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready;
    do ready = ::poll(fds, 2, timeoutMilliseconds);
    while (ready < 0 && errno == EINTR && !cancelled_);
    // Tested before the result is taken: Cancel also makes poll return a positive count, and Take
    // would then report a lookup that is still running as failed.
    if (cancelled_) return {PortErrorKind::kOther, 0, "", "stopped connecting to"};
    if (ready == 0) {
      // Whole seconds, rounded down: 5000 gives 5 s, 1500 gives 1 s.
      return {PortErrorKind::kNotFound, 0, "", "cannot reach",
              "the name server did not answer within " + std::to_string(timeoutMilliseconds / 1000) + " s"};
    }
    if (const int status = lookup->Take(found); status != 0) {
      return {PortErrorKind::kNotFound, 0, "", "cannot reach", std::string("no such host: ") + ::gai_strerror(status)};
    }
    return {};
  }

  // Owns the new descriptor until guard_.Set; each failure after the socket is made closes it, so
  // the next address starts afresh.
  PortError ConnectTo(const addrinfo& address, int timeoutMilliseconds) {
    const int fd = InjectFault(FaultPoint::kSocket)
                       ? -1
                       : ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd < 0) return {PortErrorKind::kOther, errno, "", "cannot connect to"};
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int error = 0;
    if (InjectFault(FaultPoint::kConnect) || ::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};  // Cancel ends the wait
        int ready;
        do ready = ::poll(fds, 2, timeoutMilliseconds);
        while (ready < 0 && errno == EINTR && !cancelled_);
        // Writability only says that the attempt is over. SO_ERROR holds its outcome and
        // overwrites EINPROGRESS in error, with 0 for a connection made.
        socklen_t length = sizeof error;
        if (cancelled_) error = ECANCELED;
        else if (ready <= 0) error = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
    // Cancel may also come just after the connection was made; it is then closed and not
    // published.
    if (error == ECANCELED || (error == 0 && cancelled_)) {
      ::close(fd);
      return {PortErrorKind::kOther, 0, "", "stopped connecting to"};
    }
    if (error != 0) {
      ::close(fd);
      return {error == ECONNREFUSED ? PortErrorKind::kNotFound : PortErrorKind::kOther, error, "", "cannot connect to",
              "is the serial server running and listening there?"};
    }
    guard_.Set(fd);
    return {};
  }

  using Use = InUseGuard<int>::Use;
  InUseGuard<int> guard_{-1};
  int wakeFd_ = -1;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<ByteConnection> MakeTcpConnection() { return std::make_unique<TcpConnection>(); }

bool IsConnectionRefused(int code) { return code == ECONNREFUSED; }
// ConnectTo reports its own expired wait as ETIMEDOUT too, so this covers both that and the
// system's time-out.
bool IsConnectionTimeout(int code) { return code == ETIMEDOUT; }

}  // namespace velmora
