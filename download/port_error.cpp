#include "download/serial_port.h"
#include "platform/platform.h"

namespace velmora {

std::string PortError::Describe() const {
  const std::string where = (what.empty() ? "cannot use " : what + " ") + port;
  const std::string why = code != 0 ? ": " + SystemErrorText(code) : std::string();
  const std::string platformFix = PortErrorFix(kind);
  const std::string fix = platformFix.empty() ? std::string() : " (" + platformFix + ")";
  // A network port's failures carry their own explanation.
  if (!detail.empty() && kind != PortErrorKind::kBusy) return where + why + ": " + detail;
  switch (kind) {
    case PortErrorKind::kNone: return {};
    case PortErrorKind::kNotFound:
      return where + why + " (is the device plugged in? velmora-cli ports lists the serial ports present)";
    case PortErrorKind::kPermissionDenied: return where + why + fix;
    case PortErrorKind::kBusy:
      if (!detail.empty()) return "port " + port + " is " + detail + " (close it there first)";
      return where + ": the port is in use by another program" + fix;
    case PortErrorKind::kOwnTerminal:
      return where + ": it is the terminal this program itself runs on (name the device's serial port; "
                     "velmora-cli ports lists them)";
    case PortErrorKind::kNotATerminal: return where + ": not a serial device";
    case PortErrorKind::kGone: return where + ": the device vanished or hung up" + why;
    case PortErrorKind::kSettings: return where + ": the line settings were refused" + why;
    case PortErrorKind::kNoWaitEvent: return where + why;
    case PortErrorKind::kOther: return where + why;
  }
  return where + why;
}

}  // namespace velmora
