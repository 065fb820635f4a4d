#pragma once
// The station server's connections, bounded before cpp-httplib sees them.
// httplib reads a request's head a byte at a time with a time-out per read
// and no bound on its size, and queues every connection it accepts: a
// client that sends a byte now and then, or a few hundred that send
// nothing, would hold its threads and the program's descriptors (which the
// boards need) for ever. Here each connection first reads its whole request
// under one deadline and one size limit; httplib then parses it from memory.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace velmora::cli {

// How many connections may be open, and how many of them still reading
// their request. Connections past the open limit wait in the system's
// backlog, where they hold no descriptor of the station's; a new connection
// past the reading limit closes the one that has been reading longest, so
// that slow clients cannot keep a quick one (the operator's page) out.
class ConnectionGate {
 public:
  ConnectionGate(int maxOpen, int maxReading) : maxOpen_(maxOpen), maxReading_(maxReading) {}

  // Waits until a connection may be opened or the gate stops.
  void Enter();
  void Leave();
  // A connection that starts reading its request; it may close the oldest
  // other one's reading side. Returns its ticket for DoneReading.
  std::uint64_t StartReading(socket_t socket);
  // After this, no other connection touches the socket.
  void DoneReading(std::uint64_t ticket);
  void Stop();
  bool Stopping() const { return stopping_; }

 private:
  const int maxOpen_, maxReading_;
  std::mutex mutex_;
  std::condition_variable room_;
  int open_ = 0;
  std::uint64_t nextTicket_ = 1;
  std::deque<std::pair<std::uint64_t, socket_t>> reading_;  // oldest first
  std::atomic<bool> stopping_{false};
};

// httplib's queue of accepted connections: one thread each, from a pool as
// large as the gate's open limit, so that no admitted connection waits.
class GatedTaskQueue final : public httplib::TaskQueue {
 public:
  GatedTaskQueue(ConnectionGate& gate, int threads) : gate_(gate), pool_(threads) {}
  void enqueue(std::function<void()> task) override;
  void shutdown() override { pool_.shutdown(); }

 private:
  ConnectionGate& gate_;
  httplib::ThreadPool pool_;
};

struct RequestLimits {
  std::size_t maxHead = 0;  // the request line and headers
  std::size_t maxBody = 0;
  std::chrono::steady_clock::duration deadline{};  // for the whole request, from its connection
  std::chrono::steady_clock::duration writeStall{};  // a write that makes no progress this long fails
};

enum class RequestRead { kComplete, kHeadTooLarge, kBodyTooLarge, kNoLength, kTimedOut, kClosed };

// Reads one request (head and body) from a non-blocking socket into
// request; stops early when stopping turns true.
RequestRead ReadRequest(socket_t socket, const RequestLimits& limits, const std::atomic<bool>& stopping,
                        std::string& request);

// A request read whole, for httplib to parse, and the socket to answer on:
// writes wait for the client a bounded time, and never past a stop.
class ReadRequestStream final : public httplib::Stream {
 public:
  ReadRequestStream(socket_t socket, std::string request, std::chrono::steady_clock::duration writeStall,
                    const std::atomic<bool>& stopping)
      : socket_(socket), request_(std::move(request)), writeStall_(writeStall), stopping_(stopping) {}

  bool is_readable() const override { return at_ < request_.size(); }
  bool is_writable() const override { return !broken_ && !stopping_; }
  ssize_t read(char* data, size_t size) override;
  ssize_t write(const char* data, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  const socket_t socket_;
  const std::string request_;
  std::size_t at_ = 0;
  const std::chrono::steady_clock::duration writeStall_;
  const std::atomic<bool>& stopping_;
  bool broken_ = false;
};

// Sends a short answer of the server's own (a refused request) and gives up
// when the client does not take it at once.
void SendRefusal(socket_t socket, int status, const char* reason, const std::string& why);

// Makes the socket non-blocking, so that no read or write waits unbounded.
void MakeNonBlocking(socket_t socket);
// Shuts both directions: a thread waiting on the socket wakes.
void ShutSocket(socket_t socket);
void CloseSocket(socket_t socket);

}  // namespace velmora::cli
