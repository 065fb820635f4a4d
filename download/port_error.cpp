/*
 * Turns a PortError into one line of text, joining the operation and port, the system's reason and
 * a remedy as the error's kind calls for. The hint words sit in one process-wide string, which
 * SetPortHintWords replaces and Describe reads. No lock guards that string, so the words must be
 * in place before other threads describe errors.
 */
#include "download/serial_port.h"
#include "platform/platform.h"

namespace velmora {

namespace {

// Hands out a reference to the stored string itself, so the setter and the reader share this one
// lookup.
std::string& HintWords(PortHint hint) {
  static std::string listPorts;
  switch (hint) {
    case PortHint::kListPorts: break;
  }
  return listPorts;
}

// "; words" when the front end gave words for the hint.
std::string Hint(PortHint hint, const char* before) {
  const std::string& words = HintWords(hint);
  // The separator comes only with words: without them kNotFound ends in "(is the device plugged
  // in?)", with no stray space.
  return words.empty() ? std::string() : before + words;
}

}  // namespace

void SetPortHintWords(PortHint hint, std::string words) { HintWords(hint) = std::move(words); }

std::string PortError::Describe() const {
  const std::string where = (what.empty() ? "cannot use " : what + " ") + port;
  // Code 0 means no system error was captured, so no reason is added.
  const std::string why = code != 0 ? ": " + SystemErrorText(code) : std::string();
  const std::string platformFix = PortErrorFix(kind);
  const std::string fix = platformFix.empty() ? std::string() : " (" + platformFix + ")";
  // A network port's failures carry their own explanation.
  if (!detail.empty() && kind != PortErrorKind::kBusy) return where + why + ": " + detail;
  switch (kind) {
    case PortErrorKind::kNone: return {};
    case PortErrorKind::kNotFound:
      return where + why + " (is the device plugged in?" + Hint(PortHint::kListPorts, " ") + ")";
    case PortErrorKind::kPermissionDenied: return where + why + fix;
    case PortErrorKind::kBusy:
      // Here detail completes the phrase "port X is ...", so it must read well after "is"; the
      // system's reason is left out.
      if (!detail.empty()) return "port " + port + " is " + detail + " (close it there first)";
      return where + ": the port is in use by another program" + fix;
    case PortErrorKind::kOwnTerminal:
      return where + ": it is the terminal this program itself runs on (name the device's serial port" +
             Hint(PortHint::kListPorts, "; ") + ")";
    case PortErrorKind::kNotATerminal: return where + ": not a serial device";
    case PortErrorKind::kGone: return where + ": the device vanished or hung up" + why;
    case PortErrorKind::kSettings: return where + ": the line settings were refused" + why;
    case PortErrorKind::kNoWaitEvent: return where + why;
    case PortErrorKind::kOther: return where + why;
  }
  return where + why;
}

}  // namespace velmora
