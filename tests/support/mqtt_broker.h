#pragma once
// A real MQTT broker for the tests (Debian's mosquitto), started by the test
// on a free loopback port with its own configuration, users, passwords and
// ACL (no system service), and a subscriber beside it (mosquitto_sub) whose
// messages the test reads back. Waits poll with a bound; nothing sleeps
// longer than a poll's step.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_command.h"

namespace velmora::testing {

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where Debian puts the broker (in sbin, which a user's PATH may lack), or empty.
inline std::string MosquittoPath() {
  for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

inline bool MosquittoPresent() {
  return !MosquittoPath().empty() && RunCommand("command -v mosquitto_sub mosquitto_passwd").exitCode == 0;
}

// Polls until done() or bound passed; whether it was done.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The ACL a line's broker has in the README: a station's user is its name.
inline const char kReadmeAcl[] = "pattern readwrite factory/line3/%u/#\nuser admin\ntopic read factory/#\n";

// The broker: users "st1" and "st2" (passwords "secret1", "secret2", each
// its own topics only) and
// "admin" (reads everything under factory/). With tls, the listener speaks
// TLS with a certificate for localhost signed by a CA the test made
// (CaFile()). extra: more lines for its configuration; acl: another ACL.
class MqttBroker {
 public:
  MqttBroker(const std::string& dir, bool tls = false, const std::string& extra = "", const std::string& acl = "")
      : dir_(dir), port_(FreeLoopbackPort()) {
    RunCommand("touch " + dir_ + "/passwd && mosquitto_passwd -b " + dir_ + "/passwd st1 secret1 && "
               "mosquitto_passwd -b " + dir_ + "/passwd st2 secret2 && mosquitto_passwd -b " + dir_ +
               "/passwd admin adminpw && chmod 600 " + dir_ + "/passwd");
    std::ofstream(dir_ + "/acl") << (!acl.empty() ? acl
                                                  : "user st1\ntopic readwrite factory/line3/st1/#\n"
                                                    "user st2\ntopic readwrite factory/line3/st2/#\n"
                                                    "user admin\ntopic read factory/#\n");
    std::ostringstream config;
    config << "listener " << port_ << " 127.0.0.1\n"
           << "allow_anonymous false\npassword_file " << dir_ << "/passwd\nacl_file " << dir_ << "/acl\n"
           << "persistence true\npersistence_location " << dir_ << "/\nautosave_interval 1\n"
           << "log_dest file " << dir_ << "/broker.log\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\nlog_type subscribe\n"
           << extra;
    if (::getuid() == 0) config << "user root\n";  // else it drops to a user that cannot read the files
    if (tls) {
      MakeCertificates();
      config << "cafile " << dir_ << "/ca.pem\ncertfile " << dir_ << "/server.pem\nkeyfile " << dir_
             << "/server.key\n";
    }
    std::ofstream(dir_ + "/mosquitto.conf") << config.str();
  }
  ~MqttBroker() { Stop(); }
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  // Starts it and waits until it accepts connections.
  bool Start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(MosquittoPath().c_str(), "mosquitto", "-c", (dir_ + "/mosquitto.conf").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up, or gone (its log says why: a port taken meanwhile, a file it cannot read).
    bool exited = false;
    const bool up = WaitUntil([&] {
      exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      return exited || Accepts(port_);
    }, std::chrono::seconds(60));
    if (exited) pid_ = -1;
    return up && !exited;
  }
  // Stops it (SIGTERM: it saves its retained messages and sessions).
  void Stop() {
    if (pid_ <= 0) return;
    Continue();
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Freezes it: connections stay open, nothing is acknowledged.
  void Pause() { if (pid_ > 0) ::kill(pid_, SIGSTOP); }
  void Continue() { if (pid_ > 0) ::kill(pid_, SIGCONT); }

  int Port() const { return port_; }
  std::string Log() const { return FileText(dir_ + "/broker.log"); }
  std::string CaFile() const { return dir_ + "/ca.pem"; }
  // The station's URL; host defaults to the address.
  std::string Url(const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "mqtts" : "mqtt") + "://st1@" + host + ":" + std::to_string(port_) + "/factory/line3";
  }
  // mosquitto_sub's options for the reading user.
  std::string ReaderOptions() const {
    return "-h 127.0.0.1 -p " + std::to_string(port_) + " -u admin -P adminpw" +
           (tls_ ? " --cafile " + CaFile() + " --insecure" : "");
  }

 private:
  void MakeCertificates() {
    tls_ = true;
    const std::string d = dir_;
    RunCommand("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca "
               "-keyout ca.key -out ca.pem && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost "
               "-keyout server.key -out server.csr && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > "
               "san.ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
               "-extfile san.ext -out server.pem");
  }

  const std::string dir_;
  const int port_;
  bool tls_ = false;
  pid_t pid_ = -1;
};

// mosquitto_sub under the reading user, with a session the broker keeps
// (QoS 1), so that what is published while it reconnects still reaches it.
// Each message is a line "TOPIC PAYLOAD" in its file.
class MqttReader {
 public:
  MqttReader(const MqttBroker& broker, const std::string& file, const std::string& topic = "factory/#")
      : file_(file) {
    const std::string command = "exec mosquitto_sub " + broker.ReaderOptions() + " -q 1 -c -i velmora-test-reader -v -t '" +
                                topic + "' >" + file_ + " 2>/dev/null";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    subscribed_ = WaitUntil([&] { return broker.Log().find("velmora-test-reader 1 " + topic) != std::string::npos; });
  }
  // Whether the broker took its subscription.
  bool Subscribed() const { return subscribed_; }
  ~MqttReader() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  MqttReader(const MqttReader&) = delete;
  MqttReader& operator=(const MqttReader&) = delete;

  // The payloads of the messages on topic, in order.
  std::vector<std::string> On(const std::string& topic) const {
    std::vector<std::string> payloads;
    std::istringstream lines(FileText(file_));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(topic + " ", 0) == 0) payloads.push_back(line.substr(topic.size() + 1));
    }
    return payloads;
  }

 private:
  const std::string file_;
  pid_t pid_ = -1;
  bool subscribed_ = false;
};

}  // namespace velmora::testing
