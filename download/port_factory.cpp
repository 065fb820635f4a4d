/*
 * Sorts port names by their scheme prefix and builds the matching port object, or reduces a name
 * to an identity that can be compared. Both network schemes lead to a NetworkPort and differ only
 * in the protocol it is given. Every other name falls through to the platform's own port and
 * device lookup.
 */
#include "download/port_factory.h"

#include <algorithm>
#include <cctype>

#include "download/network_port.h"
#include "platform/platform.h"

namespace velmora {

namespace {
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

bool IsNetworkPortName(const std::string& name) {
  return StartsWith(name, "rfc2217://") || StartsWith(name, "tcp://");
}

// Any scheme passes here, so IsNetworkPortName has to be asked separately.
std::string NetworkPortNameError(const std::string& name) {
  const auto scheme = name.find("://");
  std::string host, service;
  if (scheme != std::string::npos && SplitHostAndPort(name.substr(scheme + 3), host, service)) return {};
  const std::string prefix = name.substr(0, scheme + 3);
  return "'" + name + "' is not a network port name: give the server and its TCP port as " + prefix +
         "HOST:PORT, PORT from 1 to 65535 (an IPv6 address in brackets)";
}

std::string PortIdentity(const std::string& name) {
  if (!IsNetworkPortName(name)) return DeviceIdentity(name);
  std::string host, service;
  if (!SplitHostAndPort(name.substr(name.find("://") + 3), host, service)) return name;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return "network " + host + " port " + std::to_string(std::stol(service));
}

// The name only selects the type; the port comes back unopened, and the caller still passes the
// name to Open. A local port drops note.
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
