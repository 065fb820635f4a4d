// The doctor on a network port name: is the name one flash can use, can the
// host's name be found, and does the server accept a connection. Name
// resolution has no time limit of its own (a resolver that never answers
// blocks getaddrinfo for as long as it likes), so the look-up and the connect
// run on their own thread and the doctor waits for them a bounded time; a
// thread still stuck then is left behind, holding only its own state.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "download/byte_connection.h"
#include "download/network_port.h"
#include "image/system_error.h"
#include "tools/cli/doctor_network.h"
#include "platform/platform.h"

namespace velmora::cli {

namespace {

// Beyond the connect time, what the host's name may take to resolve.
constexpr int kResolveMilliseconds = 2000;

enum class Outcome { kAccepted, kNoSuchHost, kRefused, kFailed, kNoAnswer };

struct Attempt {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  Outcome outcome = Outcome::kNoAnswer;
  std::string why;  // the resolver's or the system's words
};

void Run(const std::shared_ptr<Attempt>& attempt, const std::string& host, const std::string& service,
         int connectMilliseconds) {
  Outcome outcome = Outcome::kAccepted;
  std::string why;
  if (!LookUpHost(host, service, why)) {
    outcome = Outcome::kNoSuchHost;
  } else {
    const std::unique_ptr<ByteConnection> connection = MakeTcpConnection();
    const PortError error = connection->Connect(host, service, connectMilliseconds);
    if (error) {
      outcome = IsConnectionRefused(error.code)   ? Outcome::kRefused
                : IsConnectionTimeout(error.code) ? Outcome::kNoAnswer
                                                  : Outcome::kFailed;
      why = error.code != 0 ? SystemErrorText(error.code) : !error.detail.empty() ? error.detail : error.what;
    }
    connection->Close();
  }
  std::lock_guard<std::mutex> lock(attempt->mutex);
  attempt->done = true;
  attempt->outcome = outcome;
  attempt->why = why;
  attempt->finished.notify_all();
}

// A port number flash can connect to: 1 to 65535.
bool ValidPortNumber(const std::string& service) {
  if (service.empty() || service.size() > 5) return false;
  const long number = std::stol(service);
  return number >= 1 && number <= 65535;
}

std::string Seconds(int milliseconds) { return std::to_string((milliseconds + 999) / 1000) + " s"; }

}  // namespace

std::vector<Finding> CheckNetworkPort(const std::string& name, int connectMilliseconds) {
  const auto scheme = name.find("://");
  const std::string prefix = name.substr(0, scheme + 3);
  std::string host, service;
  if (scheme == std::string::npos || !SplitHostAndPort(name.substr(scheme + 3), host, service) ||
      !ValidPortNumber(service)) {
    return {{"'" + name + "' is not a network port name flash can use",
             "name the server and its TCP port as " + prefix + "HOST:PORT, such as " + prefix +
                 "192.168.1.20:4001 (an IPv6 address in brackets: " + prefix + "[fe80::1]:4001); PORT is 1 to 65535"}};
  }
  const std::string where = host + " port " + service;
  auto attempt = std::make_shared<Attempt>();
  std::thread(Run, attempt, host, service, connectMilliseconds).detach();
  std::unique_lock<std::mutex> lock(attempt->mutex);
  const int bound = connectMilliseconds + kResolveMilliseconds;
  attempt->finished.wait_for(lock, std::chrono::milliseconds(bound), [&] { return attempt->done; });
  if (!attempt->done) {
    return {{"no answer from " + where + " within " + Seconds(bound) + " (resolving the name or connecting)",
             "check the host's name and address, the network, and any firewall in between"}};
  }
  switch (attempt->outcome) {
    case Outcome::kAccepted: return {};
    case Outcome::kNoSuchHost:
      return {{"cannot find the host " + host + " (" + attempt->why + ")",
               "check the host's name (or give its IP address), and that this machine's name resolution works"}};
    case Outcome::kRefused:
      return {{"nothing accepts connections at " + where + " (" + attempt->why + ")",
               "start the serial server on " + host + ", or check the port number it listens on"}};
    case Outcome::kNoAnswer:
      return {{"no answer from " + where + " within " + Seconds(connectMilliseconds) + " (" + attempt->why + ")",
               "check the address, the network, and any firewall in between"}};
    case Outcome::kFailed: break;
  }
  return {{"cannot connect to " + where + " (" + attempt->why + ")",
           "check the address and the network between this machine and " + host}};
}

}  // namespace velmora::cli
