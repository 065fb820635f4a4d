#pragma once
// A stream connection to a network serial server, as the network port needs
// it: connect with a time limit, wait for bytes (cancellable from another
// thread, with an optional time limit), read what is queued, write all.
// Each platform provides one behind MakeTcpConnection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "download/serial_port.h"

namespace velmora {

enum class Readiness { kReadable, kTimedOut, kCancelled, kClosed };

class ByteConnection {
 public:
  virtual ~ByteConnection() = default;
  // Connects to host:service; the error's port field is left for the caller.
  virtual PortError Connect(const std::string& host, const std::string& service, int timeoutMilliseconds) = 0;
  // Waits for bytes; timeoutMilliseconds < 0 waits without limit.
  virtual Readiness WaitReadable(int timeoutMilliseconds) = 0;
  // Ends the current wait and every later one; safe from any thread.
  virtual void Cancel() = 0;
  // Reads at most max queued bytes; 0 when none are queued. Sets closed when
  // the other side closed the connection or it failed.
  virtual std::size_t ReadSome(std::uint8_t* buffer, std::size_t max, bool& closed) = 0;
  virtual bool WriteAll(const std::uint8_t* bytes, std::size_t count) = 0;
  // Closes the connection once no call is inside it; a second call does nothing.
  virtual void Close() = 0;
};


}  // namespace velmora
