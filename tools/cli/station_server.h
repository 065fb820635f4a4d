#pragma once
// The station's page and API over HTTP (cpp-httplib), on threads of its
// own: it reads copies of the station's state and hands it scans, stops and
// acknowledgements, so no client, however slow, holds up a board.
//
// Who may use it: every request carries the token (a cookie the page gets
// from the address the station printed, SameSite=Strict, or an
// "Authorization: Bearer" header), else 401; a Host that is neither the
// listening address nor a loopback name (DNS rebinding), and a state-changing
// request from another Origin (another site's page in the operator's
// browser), get 403.

#include <atomic>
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

class StationServer {
 public:
  // Bounds that keep a client from holding the server for long.
  static constexpr std::size_t kMaxBody = 64 * 1024;
  static constexpr int kMaxEventStreams = 8;
  static constexpr int kThreads = kMaxEventStreams + 8;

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
  // a code that works once (for handing to another program's command line).
  std::string PageAddress() const;
  std::string OneTimeAddress();

 private:
  void Routes();
  // The checks every request passes; false with the refusal set in response.
  bool Allowed(const httplib::Request& request, httplib::Response& response);
  bool HostAllowed(const std::string& host) const;
  bool OriginAllowed(const std::string& origin, const std::string& host) const;
  bool HasToken(const httplib::Request& request) const;
  void ServePage(const httplib::Request& request, httplib::Response& response);
  void ServeEvents(httplib::Response& response);

  production::StationState& station_;
  const std::function<void()> wake_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  ListenAddress address_;
  std::string token_;
  std::mutex codeMutex_;
  std::string oneTimeCode_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> eventStreams_{0};
};

}  // namespace velmora::cli
