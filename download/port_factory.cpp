#include "download/port_factory.h"

namespace velmora {

namespace {
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

bool IsNetworkPortName(const std::string& name) {
  return StartsWith(name, "rfc2217://") || StartsWith(name, "tcp://");
}

std::unique_ptr<SerialPort> MakePortFor(const std::string& name, std::function<void(const std::string&)> note) {
  (void)name;
  (void)note;
  return MakeSerialPort();
}

}  // namespace velmora
