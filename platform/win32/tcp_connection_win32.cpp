// Network serial ports are not built for Windows yet: naming one fails the
// open with a clear message instead of touching a socket.

#include "download/byte_connection.h"

namespace velmora {

namespace {

class UnavailableConnection final : public ByteConnection {
 public:
  PortError Connect(const std::string&, const std::string&, int) override {
    return {PortErrorKind::kOther, 0, "", "cannot use", "network ports are not available in the Windows build"};
  }
  Readiness WaitReadable(int) override { return Readiness::kClosed; }
  void Cancel() override {}
  std::size_t ReadSome(std::uint8_t*, std::size_t, bool& closed) override {
    closed = true;
    return 0;
  }
  bool WriteAll(const std::uint8_t*, std::size_t) override { return false; }
  void Close() override {}
};

}  // namespace

std::unique_ptr<ByteConnection> MakeTcpConnection() { return std::make_unique<UnavailableConnection>(); }

}  // namespace velmora
