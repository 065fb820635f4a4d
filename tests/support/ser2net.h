#pragma once
// Debian's ser2net for the tests, on 127.0.0.1 only: one RFC 2217 and one raw
// TCP connection to a device path, both without the per-character delay.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

namespace velmora::testing {

// A free port on 127.0.0.1, as the system hands one out.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Whether something listens on 127.0.0.1:port, read from /proc/net/tcp: a
// test connection would make ser2net open the device, and its flush on
// closing it again could swallow the next run's first bytes.
inline bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line)) {
    if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  }
  return false;
}

// ser2net with one RFC 2217 and one raw TCP connection to device, both
// without the default per-character delay.
class Ser2net {
 public:
  Ser2net(const std::string& dir, const std::string& device) : telnetPort_(FreePort()), rawPort_(FreePort()) {
    while (rawPort_ == telnetPort_) rawPort_ = FreePort();  // each was free alone; they must differ too
    const std::string config = dir + "/ser2net.yaml";
    std::ofstream out(config);
    for (const auto& [name, accepter] : {std::pair<std::string, std::string>{"rfc", "telnet(rfc2217),tcp"},
                                         {"raw", "tcp"}}) {
      const int port = name == "rfc" ? telnetPort_ : rawPort_;
      out << "connection: &" << name << "\n  accepter: " << accepter << ",127.0.0.1," << port
          << "\n  connector: serialdev," << device << ",115200n81,local\n  options:\n    kickolduser: true\n"
          << "    chardelay: false\n";
    }
    out.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("ser2net", "ser2net", "-n", "-u", "-c", config.c_str(), "-P", (dir + "/ser2net.pid").c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // It listens within milliseconds; a bound keeps a broken install from
    // stalling the suite, generous for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(Listening(telnetPort_) && Listening(rawPort_)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Ser2net() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string Telnet() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort_); }
  std::string Raw() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }

 private:
  int telnetPort_, rawPort_;
  pid_t pid_ = -1;
};

}  // namespace velmora::testing
