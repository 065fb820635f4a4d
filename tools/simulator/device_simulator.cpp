#include "tools/simulator/device_simulator.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>

#include "image/transmit_image.h"

namespace velmora::sim {

namespace {

constexpr std::uint8_t kHello = kDeviceHello, kAck = kDeviceAck;
constexpr std::size_t kPacket = kDevicePacket;
constexpr int kStallMilliseconds = 300;  // a lone byte, then silence: the host gave up on it (a new hello)
// More of a packet, then silence: a host that writes a packet in parts
// sends the rest unless it gave up on it. On a loaded machine the host may
// wait for a processor between its writes far longer than for a byte of
// the line, so only a long silence means it gave up.
constexpr int kPartOfAPacketMilliseconds = 5000;
constexpr int kLetGoMilliseconds = 5000;
constexpr int kSeparateChunkMilliseconds = 20;
constexpr int kBabbleMilliseconds = 60000;  // noise stops after a minute even if nobody lets go
constexpr int kBabbleEveryMilliseconds = 10;
constexpr const std::uint8_t (&kNoise)[4] = kDeviceNoise;

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t put = ::write(fd, bytes, count);
    if (put > 0) {
      bytes += put;
      count -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (!(put < 0 && errno == EINTR)) {
      return;
    }
  }
}

}  // namespace

DeviceSimulator::DeviceSimulator(int line, int hostEnd, SimulatorOptions options)
    : line_(line),
      hostEnd_(hostEnd),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      options_(options),
      model_(options) {
  Send(model_.Greeting());  // for the host's purge to discard
  // In packet mode a pseudo-terminal tells its master when the other side
  // purges: the host does that as it opens the port and before its hello, so
  // a purge in the middle of a transfer means the host stopped and started over.
  int on = 1;
  packetMode_ = ::ioctl(line_, TIOCPKT, &on) == 0;
}

DeviceSimulator::~DeviceSimulator() {
  HangUp();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void DeviceSimulator::Stop() {
  stopped_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void DeviceSimulator::HangUp() {
  if (hostEnd_ >= 0) ::close(hostEnd_);
  if (line_ >= 0) ::close(line_);
  hostEnd_ = line_ = -1;
}

DeviceSimulator::Got DeviceSimulator::ReadExact(std::uint8_t* buffer, std::size_t count, bool stallTimeout,
                                                Clock::time_point* firstArrival) {
  std::size_t got = std::min(count, pending_.size());  // bytes read early by HostStartedOver
  if (got > 0) {
    std::copy(pending_.begin(), pending_.begin() + static_cast<long>(got), buffer);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(got));
    if (firstArrival) *firstArrival = Clock::now();
  }
  while (got < count) {
    pollfd fds[2] = {{line_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int stall = got > 1 ? kPartOfAPacketMilliseconds : kStallMilliseconds;
    const int ready = ::poll(fds, 2, stallTimeout && got > 0 ? stall : -1);
    if (stopped_ || line_ < 0) return Got::kStopped;
    if (ready == 0) return Got::kStalled;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Got::kHostGone;
    }
    if (!(fds[0].revents & POLLIN)) return Got::kHostGone;  // POLLHUP or POLLERR alone
    std::uint8_t frame[kPacket + 1];
    const std::size_t want = std::min(count - got, kPacket);
    const ssize_t n = packetMode_ ? ::read(line_, frame, want + 1) : ::read(line_, buffer + got, want);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Got::kHostGone;
      continue;
    }
    const bool data = !packetMode_ || frame[0] == TIOCPKT_DATA;
    if (got == 0 && data && firstArrival) *firstArrival = Clock::now();
    if (!packetMode_) {
      got += static_cast<std::size_t>(n);
    } else if (frame[0] == TIOCPKT_DATA) {
      std::memcpy(buffer + got, frame + 1, static_cast<std::size_t>(n) - 1);
      got += static_cast<std::size_t>(n) - 1;
    } else if (frame[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) {
      return Got::kHostPurged;
    }
  }
  return Got::kBytes;
}

// Whether the host purged the line (stopped and started over) since the
// last read. A reply to a packet of the stopped transfer would otherwise
// arrive after the new transfer's purge, and the host would take it for the
// answer to its new hello. On a real line the host's closed port drops it.
bool DeviceSimulator::HostStartedOver() {
  if (!packetMode_ || line_ < 0) return false;
  for (;;) {
    pollfd p{line_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    std::uint8_t frame[kPacket + 1];
    const ssize_t n = ::read(line_, frame, sizeof frame);
    if (n <= 0) return false;
    if (frame[0] == TIOCPKT_DATA) {
      pending_.insert(pending_.end(), frame + 1, frame + n);
    } else if (frame[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) {
      pending_.clear();
      return true;
    }
  }
}

bool DeviceSimulator::WaitForHello() {
  std::uint8_t byte = 0;
  for (;;) {
    const Got got = ReadExact(&byte, 1, false);
    if (got == Got::kBytes && byte == kHello) return true;
    if (got != Got::kBytes && got != Got::kHostPurged) return false;  // purges come before every hello
  }
}

void DeviceSimulator::Send(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return;
  if (options_.baud > 0) std::this_thread::sleep_for(std::chrono::duration<double>(10.0 / options_.baud));
  WriteAll(line_, bytes.data(), bytes.size());
}

void DeviceSimulator::WaitForHostToLetGo(bool babble) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(babble ? kBabbleMilliseconds : kLetGoMilliseconds);
  while (!stopped_ && line_ >= 0 && Clock::now() < deadline) {
    pollfd fds[2] = {{line_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, babble ? kBabbleEveryMilliseconds : 100);
    if (babble) WriteAll(line_, kNoise, sizeof kNoise);
    if (ready <= 0) continue;
    if (!(fds[0].revents & POLLIN)) return;  // hung up: the host closed the port
    std::uint8_t junk[512];
    const ssize_t n = ::read(line_, junk, sizeof junk);
    if (n <= 0) return;
    // A purge is a host that started over (a retry): its hello comes next.
    if (packetMode_ && junk[0] != TIOCPKT_DATA && (junk[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE))) return;
  }
}

TransferReport DeviceSimulator::RunTransfer() {
  TransferReport report;
  for (;;) {
    if (!WaitForHello()) {
      report.verdict = stopped_ ? "stopped" : "the host closed the line before its hello";
      return report;
    }
    // Without our own handle on the host's end, a hang-up now means the host let go.
    if (!options_.serve && hostEnd_ >= 0) {
      ::close(hostEnd_);
      hostEnd_ = -1;
    }
    // A STOP and a new START while serving: a hello in place of a packet, or a
    // purge from the host, starts the transfer afresh.
    Next next = Next::kDone;
    do {
      report = ReceiveAfterHello(next);
    } while (next == Next::kHelloAgain);
    if (next == Next::kDone || !options_.serve) return report;
  }
}

TransferReport DeviceSimulator::ReceiveAfterHello(Next& next) {
  next = Next::kDone;
  const auto started = Clock::now();
  const auto withSeconds = [&] {
    TransferReport report = model_.Report();
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return report;
  };
  DeviceStep step = model_.Hello();
  if (CarryOutFault(step)) return model_.Report();
  Send(step.reply);

  std::uint8_t packet[kPacket];
  for (;;) {
    Clock::time_point firstByte = Clock::now();
    const Got got = ReadExact(packet, kPacket, true, &firstByte);
    if (got == Got::kStalled && options_.serve && packet[0] == kHello) {
      next = Next::kHelloAgain;
      return model_.Report();
    }
    const std::string after = " after " + std::to_string(model_.Report().packets) + " packets";
    if (got == Got::kHostPurged) {
      next = Next::kHostStartedOver;
      TransferReport report = model_.Report();
      report.verdict = "the host started over" + after;
      return report;
    }
    if (got != Got::kBytes) {
      TransferReport report = model_.Report();
      report.verdict = got == Got::kStopped ? "stopped" : got == Got::kStalled ? "the host stopped sending"
                                                                                : "the host closed the line";
      report.verdict += after;
      return report;
    }
    if (options_.baud > 0) {
      // The packet's wire time counts from its first byte, so the host's own
      // delay before sending it shows in a paced run as it would on a line.
      std::this_thread::sleep_until(firstByte + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(kPacket * 10.0 / options_.baud)));
    }
    step = model_.Packet(packet);
    if (CarryOutFault(step)) return model_.Report();
    if (step.kind == DeviceStep::Kind::kDone && step.reply.empty()) return model_.Report();  // a bad header
    if (!step.reply.empty() && step.reply[0] == kAck && HostStartedOver()) {
      next = Next::kHostStartedOver;
      TransferReport report = model_.Report();
      report.verdict = "the host started over after " + std::to_string(report.packets) + " packets";
      return report;
    }
    Send(step.reply);
    if (step.kind == DeviceStep::Kind::kDone) break;
  }
  if (!step.separateReply.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSeparateChunkMilliseconds));
    Send(step.separateReply);
  }
  TransferReport report = withSeconds();
  if (report.verified) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, ", %.3f s", report.seconds);
    report.verdict += seconds;
  }
  if (!options_.serve) WaitForHostToLetGo();
  return report;
}

bool DeviceSimulator::CarryOutFault(const DeviceStep& step) {
  switch (step.kind) {
    case DeviceStep::Kind::kHangUp:
      HangUp();
      return true;
    case DeviceStep::Kind::kSilent:
      WaitForHostToLetGo();
      return true;
    case DeviceStep::Kind::kBabble:
      WaitForHostToLetGo(true);
      return true;
    case DeviceStep::Kind::kReply:
    case DeviceStep::Kind::kDone:
      break;
  }
  return false;
}

PseudoTerminal OpenPseudoTerminal() {
  PseudoTerminal pty;
  char name[128] = {};
  if (::openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0) {
    pty.error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return pty;
  }
  termios t{};
  if (::tcgetattr(pty.slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(pty.slave, TCSANOW, &t);
  }
  ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  pty.path = name;
  return pty;
}

}  // namespace velmora::sim
