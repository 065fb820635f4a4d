#include "download/port_factory.h"

#include "download/network_port.h"

namespace velmora {

namespace {
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

bool IsNetworkPortName(const std::string& name) {
  return StartsWith(name, "rfc2217://") || StartsWith(name, "tcp://");
}

std::unique_ptr<SerialPort> MakePortFor(const std::string& name, std::function<void(const std::string&)> note) {
  if (StartsWith(name, "rfc2217://")) {
    return std::make_unique<NetworkPort>(NetworkPort::Protocol::kRfc2217, MakeTcpConnection(), std::move(note));
  }
  if (StartsWith(name, "tcp://")) {
    return std::make_unique<NetworkPort>(NetworkPort::Protocol::kRawTcp, MakeTcpConnection(), std::move(note));
  }
  return MakeSerialPort();
}

}  // namespace velmora
