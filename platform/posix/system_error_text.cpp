// Error texts and fixes on POSIX systems: errno numbers, and the dialout
// group that Linux distributions give serial devices to.

#include <cstring>

#include "download/serial_port.h"
#include "platform/platform.h"

namespace velmora {

std::string SystemErrorText(int code) { return std::strerror(code); }

std::string PortErrorFix(PortErrorKind kind) {
  if (kind == PortErrorKind::kPermissionDenied) {
    return "add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again";
  }
  return {};
}

}  // namespace velmora
