#include "tools/cli/station_connections.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "download/json_text.h"
#include "platform/platform.h"

namespace velmora::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest a connection's thread waits on its socket before it looks
// whether the station stops: a stop ends every connection within this.
constexpr auto kStopLook = 100ms;

// A body over the limit is read and dropped up to this many bytes, so that
// the client reads the refusal rather than a reset connection.
constexpr std::size_t kDrainFactor = 16;

// Whether the socket becomes ready within timeout (see WaitForSocket).
bool WaitFor(socket_t socket, bool forWriting, Clock::duration timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return WaitForSocket(static_cast<std::uintptr_t>(socket), forWriting, static_cast<int>(std::max<long long>(ms, 0)));
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// What the head says of its body: its length, or that it has none the
// station takes (a chunked body, a length that is no number).
struct BodyLength {
  bool known = true;
  std::size_t bytes = 0;
};

BodyLength LengthOf(const std::string& head) {
  BodyLength length;
  std::size_t at = head.find("\r\n") + 2;  // past the request line
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "transfer-encoding") length.known = false;
    if (name != "content-length") continue;
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
      length.known = false;
    } else {
      length.bytes = static_cast<std::size_t>(std::stoull(value));
    }
  }
  return length;
}

// Waits for bytes before the deadline and reads what the socket has, at
// most room, onto text (or drops them when text is null); kComplete with
// got > 0, else why none came.
RequestRead Receive(socket_t socket, std::size_t room, std::string* text, Clock::time_point deadline,
                    const std::atomic<bool>& stopping, std::size_t& got) {
  char chunk[4096];
  for (;;) {
    if (stopping) return RequestRead::kClosed;
    const auto now = Clock::now();
    if (now >= deadline) return RequestRead::kTimedOut;
    if (!WaitFor(socket, false, std::min<Clock::duration>(deadline - now, kStopLook))) continue;
    const long n = ReceiveFromSocket(static_cast<std::uintptr_t>(socket), chunk, std::min(room, sizeof chunk));
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      if (text) text->append(chunk, got);
      return RequestRead::kComplete;
    }
    if (n == 0 || !SocketWouldBlock()) return RequestRead::kClosed;
  }
}

std::string AddressText(const sockaddr_storage& address, int& port) {
  char text[64] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

}  // namespace

void ConnectionGate::Enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return open_ < maxOpen_ || stopping_; });
  ++open_;  // past the limit only while stopping: such a connection closes at once
}

void ConnectionGate::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
  }
  room_.notify_one();
}

std::uint64_t ConnectionGate::StartReading(socket_t socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (static_cast<int>(reading_.size()) >= maxReading_) {
    // Its owner sees the connection closed and leaves; the socket stays its to close.
    ShutSocket(reading_.front().second);
    reading_.pop_front();
  }
  reading_.emplace_back(nextTicket_, socket);
  return nextTicket_++;
}

void ConnectionGate::DoneReading(std::uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  reading_.erase(std::remove_if(reading_.begin(), reading_.end(), [&](const auto& r) { return r.first == ticket; }),
                 reading_.end());
}

void ConnectionGate::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
}

void GatedTaskQueue::enqueue(std::function<void()> task) {
  gate_.Enter();
  pool_.enqueue([this, task = std::move(task)] {
    task();
    gate_.Leave();
  });
}

RequestRead ReadRequest(socket_t socket, const RequestLimits& limits, const std::atomic<bool>& stopping,
                        std::string& request) {
  const auto deadline = Clock::now() + limits.deadline;
  std::size_t got = 0, headEnd = std::string::npos;
  // The head: the request line and headers up to an empty line.
  while (headEnd == std::string::npos) {
    const std::size_t searched = request.size();
    if (const RequestRead r = Receive(socket, limits.maxHead + 1 - searched, &request, deadline, stopping, got);
        r != RequestRead::kComplete) {
      return r;
    }
    const std::size_t found = request.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
    if (found != std::string::npos) {
      headEnd = found + 4;
    } else if (request.size() > limits.maxHead) {
      return RequestRead::kHeadTooLarge;
    }
  }
  const BodyLength body = LengthOf(request.substr(0, headEnd));
  if (!body.known) return RequestRead::kNoLength;
  const std::size_t need = headEnd + body.bytes;
  if (body.bytes > limits.maxBody) {
    if (body.bytes > limits.maxBody * kDrainFactor) return RequestRead::kBodyTooLarge;
    for (std::size_t drop = need - std::min(need, request.size()); drop > 0; drop -= got) {
      if (Receive(socket, drop, nullptr, deadline, stopping, got) != RequestRead::kComplete) break;
    }
    return RequestRead::kBodyTooLarge;
  }
  while (request.size() < need) {
    if (const RequestRead r = Receive(socket, need - request.size(), &request, deadline, stopping, got);
        r != RequestRead::kComplete) {
      return r;
    }
  }
  request.resize(need);  // anything after it (a second request) is not answered
  return RequestRead::kComplete;
}

ssize_t ReadRequestStream::read(char* data, size_t size) {
  const std::size_t n = std::min(size, request_.size() - at_);
  std::memcpy(data, request_.data() + at_, n);
  at_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ReadRequestStream::write(const char* data, size_t size) {
  std::size_t sent = 0;
  auto stalledAt = Clock::now() + writeStall_;
  while (sent < size && !broken_) {
    if (stopping_ || Clock::now() >= stalledAt) {
      broken_ = true;
      break;
    }
    if (!WaitFor(socket_, true, kStopLook)) continue;
    const long n = SendToSocket(static_cast<std::uintptr_t>(socket_), data + sent,
                                std::min<std::size_t>(size - sent, 1 << 20));
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      stalledAt = Clock::now() + writeStall_;
    } else if (!(n < 0 && SocketWouldBlock())) {
      broken_ = true;
    }
  }
  return broken_ ? -1 : static_cast<ssize_t>(sent);
}

void ReadRequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  port = 0;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) ip = AddressText(address, port);
}

void ReadRequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  port = 0;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) ip = AddressText(address, port);
}

void SendRefusal(socket_t socket, int status, const char* reason, const std::string& why) {
  const std::string body = JsonText({{"error", why}}) + "\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body;
  const std::atomic<bool> never{false};
  ReadRequestStream(socket, {}, kStopLook, never).write(answer.data(), answer.size());
}

void MakeNonBlocking(socket_t socket) { MakeSocketNonBlocking(static_cast<std::uintptr_t>(socket)); }

void ShutSocket(socket_t socket) { velmora::ShutSocket(static_cast<std::uintptr_t>(socket)); }

void CloseSocket(socket_t socket) { velmora::CloseSocket(static_cast<std::uintptr_t>(socket)); }

}  // namespace velmora::cli
