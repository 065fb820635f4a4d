#pragma once
// A network serial server played by the test, on 127.0.0.1: it takes every
// connection and then stays silent, floods data, or answers the RFC 2217
// line settings with values of the test's choosing (and may then begin a
// subnegotiation that it never ends). Each connection gets a
// thread; the destructor ends them all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class ScriptedServer {
 public:
  enum class Behaviour { kSilent, kFlood, kAnswer, kAnswerThenOpenSubnegotiation };
  // For kAnswer: the value answered per COM-PORT-OPTION command (the
  // request's own value when a command is not listed).
  using Answers = std::map<std::uint8_t, std::vector<std::uint8_t>>;

  explicit ScriptedServer(Behaviour behaviour, Answers answers = {})
      : behaviour_(behaviour), answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& thread : connections_) thread.join();
    ::close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether a client has connected within the bound (a fail-safe: the run's
  // connection is the event a test waits for).
  bool WaitForConnection(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return connected_.wait_for(lock, bound, [this] { return !connections_.empty(); });
  }

 private:
  // Waits for fd to be ready for events, a tenth of a second at a time, until the server stops.
  bool Ready(int fd, short events) const {
    while (!stop_) {
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }
  void Accept() {
    while (Ready(listener_, POLLIN)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
      connected_.notify_all();
    }
  }
  void Serve(int fd) {
    std::vector<std::uint8_t> flood(64 * 1024, 0x5A);
    std::vector<std::uint8_t> seen;
    bool silent = false;
    while (!stop_) {
      if (behaviour_ == Behaviour::kFlood) {
        if (Ready(fd, POLLOUT) && ::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN) {
          return;
        }
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, behaviour_ == Behaviour::kFlood ? 0 : 100) <= 0) continue;
      std::uint8_t chunk[512];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got == 0) return;
      if (got < 0) continue;
      if (behaviour_ != Behaviour::kAnswer && behaviour_ != Behaviour::kAnswerThenOpenSubnegotiation) continue;
      seen.insert(seen.end(), chunk, chunk + got);
      AnswerCommands(fd, seen, silent);
    }
  }
  // Answers each complete IAC SB 44 command value IAC SE in seen (values
  // here never hold 0xFF) and drops what it answered; nothing once silentFromNow.
  void AnswerCommands(int fd, std::vector<std::uint8_t>& seen, bool& silentFromNow) {
    while (!silentFromNow) {
      std::size_t start = 0;
      while (start + 2 < seen.size() && !(seen[start] == 255 && seen[start + 1] == 250 && seen[start + 2] == 44)) ++start;
      std::size_t end = start + 3;
      while (end + 1 < seen.size() && !(seen[end] == 255 && seen[end + 1] == 240)) ++end;
      if (start + 3 >= seen.size() || end + 1 >= seen.size()) return;
      const std::uint8_t command = seen[start + 3];
      std::vector<std::uint8_t> value(seen.begin() + static_cast<long>(start) + 4, seen.begin() + static_cast<long>(end));
      // SET-CONTROL carries DTR and RTS too (values 4 and up): those are echoed.
      const bool lineSetting = command != 5 || (!value.empty() && value[0] < 4);
      if (const auto it = answers_.find(command); it != answers_.end() && lineSetting) value = it->second;
      std::vector<std::uint8_t> answer = {255, 250, 44, static_cast<std::uint8_t>(command + 100)};
      answer.insert(answer.end(), value.begin(), value.end());
      answer.insert(answer.end(), {255, 240});
      if (behaviour_ == Behaviour::kAnswerThenOpenSubnegotiation && command == 5 && !value.empty() && value[0] < 4) {
        // The last line setting answered: a subnegotiation begins and never ends.
        answer.insert(answer.end(), {255, 250, 44});
        answer.insert(answer.end(), 100, 'x');
        silentFromNow = true;  // a later answer's IAC would end it
      }
      (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      seen.erase(seen.begin(), seen.begin() + static_cast<long>(end) + 2);
    }
  }

  const Behaviour behaviour_;
  const Answers answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable connected_;
  std::vector<std::thread> connections_;
};

}  // namespace velmora::testing
