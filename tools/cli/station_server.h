#pragma once
// The station's page and API over HTTP (cpp-httplib), on threads of its
// own: it reads copies of the station's state and hands it scans, stops and
// acknowledgements, so no client, however slow, holds up a board.
//
// Who may use it: every request to the API carries the token in an
// "Authorization: Bearer" header, else 401. The page takes the token from
// the address the station printed, or from a one-time code it exchanges for
// it (POST /api/login), and keeps it in the tab's sessionStorage: never in a
// cookie, which the browser would also send to every other server on the
// same host, whatever its port. A Host that is neither the listening address
// nor a loopback name (DNS rebinding), and a state-changing request from
// another Origin (another site's page in the operator's browser), get 403.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "production/station_state.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velmora::cli {

// --listen ADDR:PORT, read; port 0 lets the system choose.
struct ListenAddress {
  std::string host;
  int port = 0;
  // "127.0.0.1:8600" or "[::1]:8600", for an address bar.
  std::string Text() const;
  bool Loopback() const;
  bool Wildcard() const;  // 0.0.0.0 or ::: every address of the machine
};
// Reads text into address; the problem, or empty.
std::string ReadListenAddress(const std::string& text, ListenAddress& address);

class ConnectionGate;

class StationServer {
 public:
  // Bounds that keep clients from holding the server, or the program's
  // descriptors (the boards need theirs), for long.
  static constexpr std::size_t kMaxHead = 32 * 1024;  // request line and headers
  static constexpr std::size_t kMaxBody = 64 * 1024;
  // A request arrives whole within this, however its bytes trickle in.
  static constexpr std::chrono::seconds kRequestDeadline{5};
  static constexpr int kMaxEventStreams = 8;
  // Connections open at once, and of them still reading their request
  // (where a client without the token stays as long as it likes): those
  // past the first wait in the system's backlog, and a new one past the
  // second closes the one reading longest.
  static constexpr int kMaxConnections = 64;
  static constexpr int kMaxReading = 32;

  // wake: tells the run's thread that a stop or resume waits.
  StationServer(production::StationState& station, std::function<void()> wake);
  ~StationServer();
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

  // Makes the token and binds; false with the reason ("address in use").
  bool Listen(const ListenAddress& address, std::string& error);
  // Serves on a thread of its own until Stop.
  void Start();
  void Stop();
  // The address with which a browser opens the page (?token=), and one with
  // a code that opens it once (for handing to the browser through a file).
  std::string PageAddress() const;
  std::string OneTimeAddress();

 private:
  void Routes();
  // The checks every request passes; false with the refusal set in response.
  bool Allowed(const httplib::Request& request, httplib::Response& response);
  bool HostAllowed(const std::string& host) const;
  bool OriginAllowed(const std::string& origin, const std::string& host) const;
  bool HasToken(const httplib::Request& request) const;
  void ServePage(httplib::Response& response);
  void LogIn(const httplib::Request& request, httplib::Response& response);
  void ServeEvents(httplib::Response& response);

  production::StationState& station_;
  const std::function<void()> wake_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<ConnectionGate> gate_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  ListenAddress address_;
  std::string token_;
  std::mutex codeMutex_;
  std::string oneTimeCode_;
  std::atomic<int> eventStreams_{0};
};

}  // namespace velmora::cli
