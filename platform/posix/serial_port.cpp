#include "platform/posix/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/posix/port_holders.h"
#include "platform/platform.h"

namespace velmora {

PortErrorKind PortKindOfOpenError(int code) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return PortErrorKind::kNotFound;
    case EACCES:
    case EPERM: return PortErrorKind::kPermissionDenied;
    case EBUSY:
    case EWOULDBLOCK: return PortErrorKind::kBusy;
    case ENOTTY: return PortErrorKind::kNotATerminal;
    case EIO: return PortErrorKind::kGone;
    default: return PortErrorKind::kOther;
  }
}

namespace {

bool PollFor(int fd, short events, int wakeFd, short& revents) {
  pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready >= 0) break;
    if (errno != EINTR) return false;
  }
  revents = fds[0].revents;
  return (fds[1].revents & POLLIN) == 0;  // false: cancelled
}

speed_t SpeedOf(std::uint32_t baudRate) {
  switch (baudRate) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

tcflag_t SizeOf(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return 0;
  }
}

}  // namespace

std::unique_ptr<SerialPort> MakeSerialPort() { return std::make_unique<PosixSerialPort>(); }

bool UnlistedPortOpens(const std::string& /*name*/) { return false; }

PosixSerialPort::PosixSerialPort(std::string procRoot)
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), procRoot_(std::move(procRoot)) {}

PosixSerialPort::~PosixSerialPort() {
  Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

PortError PosixSerialPort::Fail(PortErrorKind kind, int code, const char* what) const {
  return PortError{kind, code, name_, what};
}

PortError PosixSerialPort::Open(const std::string& name) {
  std::lock_guard<std::mutex> lock(lifeMutex_);
  name_ = name;
  if (fd_ >= 0) return Fail(PortErrorKind::kBusy, 0, "cannot open");
  if (wakeFd_ < 0) return Fail(PortErrorKind::kOther, EMFILE, "cannot create the wake-up event for");
  // Only character devices are opened: any other path could be a file or a
  // FIFO that an open would create trouble with.
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return Fail(PortKindOfOpenError(errno), errno, "cannot open");
  if (!S_ISCHR(info.st_mode)) return Fail(PortErrorKind::kNotATerminal, 0, "cannot open");
  if (IsOwnTerminal(info.st_rdev)) return Fail(PortErrorKind::kOwnTerminal, 0, "cannot open");

  int fd;
  do {
    fd = InjectFault(FaultPoint::kSerialOpen) ? -1 : ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PortKindOfOpenError(errno), errno, "cannot open");
  if (!::isatty(fd)) {
    ::close(fd);
    return Fail(PortErrorKind::kNotATerminal, 0, "cannot open");
  }
  // TIOCEXCL below only keeps out later openers, and not root: a program
  // that opened the device before (a terminal program, ModemManager) would
  // go on reading the device's answers.
  if (!IsPseudoTerminal(info.st_rdev)) {
    const std::vector<PortHolder> holders = FindPortHolders(procRoot_, info.st_rdev, ::getpid());
    if (!holders.empty()) {
      ::close(fd);
      return PortError(PortErrorKind::kBusy, 0, name_, "cannot open", DescribeHolders(holders));
    }
  }
  // The lock first, before any settings change: TIOCEXCL alone does not stop
  // a second instance run as root.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    return Fail(PortKindOfOpenError(code == EWOULDBLOCK ? EBUSY : code), code, "cannot open");
  }
  ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  std::uint64_t pending = 0;  // a reopened port starts with no cancellation pending
  (void)!::read(wakeFd_, &pending, sizeof pending);
  cancelled_ = false;
  endOfFile_ = false;
  haveOriginal_ = ::tcgetattr(fd_, &original_) == 0;
  AskForLowLatency();
  guard_.Set(fd_);  // calls may use the port from now on
  return {};
}

// USB adapters otherwise hold each reply up to 16 ms, which costs a lock-step
// protocol a large share of the line. Ports that do not support it are left as they are.
void PosixSerialPort::AskForLowLatency() {
#ifdef __linux__
  serial_struct serial{};
  if (::ioctl(fd_, TIOCGSERIAL, &serial) != 0) return;
  originalSerialFlags_ = serial.flags;
  serial.flags |= ASYNC_LOW_LATENCY;
  lowLatencySet_ = ::ioctl(fd_, TIOCSSERIAL, &serial) == 0;
#endif
}

bool PosixSerialPort::GetLineSettings() {
  Use use(guard_, !cancelled_);
  if (use.handle() >= 0 && ::tcgetattr(use.handle(), &settings_) == 0) return true;
  std::memset(&settings_, 0, sizeof settings_);
  return false;
}

PortError PosixSerialPort::SetLineSettings(const LineSettings& line) {
  Use use(guard_, !cancelled_);
  if (use.handle() < 0) return Fail(PortErrorKind::kOther, EBADF, "cannot configure");
  const speed_t speed = SpeedOf(line.baudRate);
  const tcflag_t size = SizeOf(line.dataBits);
  if (speed == B0 || size == 0) return Fail(PortErrorKind::kSettings, EINVAL, "cannot configure");
  termios t = settings_;
  ::cfmakeraw(&t);  // no echo, no character translation, no signals
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CREAD | CLOCAL;
  if (line.parity != Parity::kNone) t.c_cflag |= PARENB | (line.parity == Parity::kOdd ? PARODD : 0);
  if (line.stopBits == StopBits::kTwo) t.c_cflag |= CSTOPB;
  if (line.flowControl) {
    t.c_cflag |= CRTSCTS;
    t.c_iflag |= IXON | IXOFF;
  }
  // DTR is raised and dropped explicitly around a download; closing the port
  // must not drop it on its own.
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 || InjectFault(FaultPoint::kSerialSettings) ||
      ::tcsetattr(use.handle(), TCSANOW, &t) != 0) {
    return Fail(PortErrorKind::kSettings, errno, "cannot configure");
  }
  return {};
}

void PosixSerialPort::Purge() {
  Use use(guard_);
  if (use.handle() >= 0) ::tcflush(use.handle(), TCIOFLUSH);
}

void PosixSerialPort::SetModemLines(ModemLines lines) {
  Use use(guard_);
  if (use.handle() < 0) return;
  // One call for the lines to raise and one for those to drop, so neither
  // line ever passes through a level it is not asked for. Pseudo-terminals
  // have no modem lines and refuse both.
  const int raise = (lines.dtr ? TIOCM_DTR : 0) | (lines.rts ? TIOCM_RTS : 0);
  const int drop = (lines.dtr ? 0 : TIOCM_DTR) | (lines.rts ? 0 : TIOCM_RTS);
  if (drop != 0) ::ioctl(use.handle(), TIOCMBIC, &drop);
  if (raise != 0) ::ioctl(use.handle(), TIOCMBIS, &raise);
}

WaitResult PosixSerialPort::WaitForInput() {
  Use use(guard_, !cancelled_);
  for (;;) {
    short revents = 0;
    if (use.handle() < 0 || cancelled_ || !PollFor(use.handle(), POLLIN, wakeFd_, revents)) return WaitResult::kCancelled;
    // A hung-up line reports itself again at once on every poll, and a
    // hung-up terminal may even report input that reads as end of file:
    // either way, waiting again would spin.
    if (endOfFile_) return WaitResult::kHangup;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
      int queued = 0;
      if (!(revents & POLLIN) || ::ioctl(use.handle(), FIONREAD, &queued) != 0 || queued == 0) {
        return WaitResult::kHangup;
      }
    }
    if (revents & POLLIN) return WaitResult::kInput;
  }
}

void PosixSerialPort::CancelWait() {
  cancelled_ = true;
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

std::size_t PosixSerialPort::Read(std::uint8_t* buffer, std::size_t max) {
  Use use(guard_, !cancelled_);
  if (use.handle() < 0 || max == 0) return 0;
  for (;;) {
    // Non-blocking: only what is queued.
    const ssize_t got = InjectFault(FaultPoint::kSerialRead) ? -1 : ::read(use.handle(), buffer, max);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    // With VMIN and VTIME at 0 a terminal reads 0 bytes when none are queued;
    // EIO is what a read of a vanished device or a closed pseudo-terminal gives.
    if (got < 0 && errno == EIO) endOfFile_ = true;
    return 0;
  }
}

bool PosixSerialPort::Write(const std::uint8_t* bytes, std::size_t count) {
  Use use(guard_, !cancelled_);
  while (count > 0) {
    if (use.handle() < 0 || cancelled_) return false;
    const ssize_t put = InjectFault(FaultPoint::kSerialWrite) ? -1 : ::write(use.handle(), bytes, count);
    if (put > 0) {
      bytes += put;
      count -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return false;
    short revents = 0;  // the output queue is full: wait for room, or for cancellation
    if (!PollFor(use.handle(), POLLOUT, wakeFd_, revents)) return false;
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLOUT)) return false;
  }
  return true;
}

void PosixSerialPort::Close() {
  CancelWait();  // wakes any wait, so the calls inside leave promptly
  std::lock_guard<std::mutex> lock(lifeMutex_);
  guard_.TakeWhenIdle();
  RestoreAndRelease();
}

void PosixSerialPort::RestoreAndRelease() {
  if (fd_ < 0) return;
#ifdef __linux__
  if (lowLatencySet_) {
    serial_struct serial{};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
      serial.flags = originalSerialFlags_;
      ::ioctl(fd_, TIOCSSERIAL, &serial);
    }
    lowLatencySet_ = false;
  }
#endif
  if (haveOriginal_) ::tcsetattr(fd_, TCSANOW, &original_);
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // also releases the flock
  fd_ = -1;
}

}  // namespace velmora
