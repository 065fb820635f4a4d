#pragma once
// The serial port as the download sees it: a few small operations that every
// platform can provide. The protocol and the download control use only this
// interface; each platform's port sits behind it and is made by MakeSerialPort.
//
// Threads: the user-interface thread opens, configures, sets the modem lines
// and releases the port; the reader thread waits, reads and writes. CancelWait,
// SetModemLines, Purge and Close may run while the reader is inside a call: CancelWait
// ends the current wait and every later one at once, and after Close every
// operation fails without touching any descriptor, even one the system has
// since reused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/system_error.h"

namespace velmora {

enum class PortErrorKind {
  kNone,
  kNotFound,          // no such device
  kPermissionDenied,  // no access (on Linux: not in the dialout group)
  kBusy,              // held by another program
  kNotATerminal,      // the path is not a serial device
  kOwnTerminal,       // the terminal this program itself runs on
  kGone,              // the device vanished or hung up
  kSettings,          // the line settings were refused
  kNoWaitEvent,       // the system could not create the event the port waits on
  kOther,
};

struct PortError {
  PortError() = default;
  PortError(PortErrorKind kind_, int code_, std::string port_, std::string what_, std::string detail_ = {})
      : kind(kind_), code(code_), port(std::move(port_)), what(std::move(what_)), detail(std::move(detail_)) {}

  PortErrorKind kind = PortErrorKind::kNone;
  int code = 0;      // errno (or the platform's error number) captured at the failure
  std::string port;  // the port's name or path
  std::string what;  // the operation that failed
  std::string detail;  // what else is known, such as who holds a busy port

  explicit operator bool() const { return kind != PortErrorKind::kNone; }
  // One line for a person: what, which port, why, and the fix where there is one.
  std::string Describe() const;
};

// Where a message about a port points a person next, in the words of the
// front end that shows it ("velmora-cli ports lists the serial ports
// present"); the core names no front end's command. Each front end sets its
// words once as it starts, before any other thread; without words a
// message ends without the hint.
enum class PortHint { kListPorts };
void SetPortHintWords(PortHint hint, std::string words);

enum class WaitResult {
  kInput,      // bytes are queued
  kCancelled,  // CancelWait or Close ended the wait
  kHangup,     // the device vanished or the other side hung up: waiting again would not help
};

enum class Parity { kNone, kOdd, kEven };
enum class StopBits { kOne, kTwo };

// How the line runs. Raw bytes in both directions, always: no echo, no
// character translation, no signals from special characters.
struct LineSettings {
  std::uint32_t baudRate = 115200;
  int dataBits = 8;
  Parity parity = Parity::kNone;
  StopBits stopBits = StopBits::kOne;
  bool flowControl = false;  // RTS/CTS and XON/XOFF; the download uses none
};

// The download's line: 115200 bit/s, 8 data bits, no parity, one stop bit,
// no flow control of any kind.
inline constexpr LineSettings kDownloadLine{};

// The two output lines that boards wire to reset or boot-mode pins.
struct ModemLines {
  bool dtr = false;
  bool rts = false;
  bool operator==(const ModemLines& other) const { return dtr == other.dtr && rts == other.rts; }
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the named port for this program alone.
  virtual PortError Open(const std::string& name) = 0;
  // Reads the port's current line settings; false when they cannot be read,
  // in which case SetLineSettings starts from all-zero settings.
  virtual bool GetLineSettings() = 0;
  // Applies the settings to what GetLineSettings read (or to all zeros).
  virtual PortError SetLineSettings(const LineSettings& line) = 0;
  // Discards queued input and output in both directions.
  virtual void Purge() = 0;
  // Sets DTR and RTS to exactly these levels; ports without modem lines
  // accept this silently.
  virtual void SetModemLines(ModemLines lines) = 0;

  // Blocks until bytes are queued, the wait is cancelled or the port is gone.
  virtual WaitResult WaitForInput() = 0;
  // Ends the current wait and every later one; safe from any thread.
  virtual void CancelWait() = 0;
  // Reads at most max bytes and never more than are already queued; 0 when
  // none are queued, the port is closed or the read failed.
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t max) = 0;
  // Returns when every byte is written (true) or the write failed (false).
  virtual bool Write(const std::uint8_t* bytes, std::size_t count) = 0;

  // Releases the port; a second call does nothing.
  virtual void Close() = 0;

  // What the link itself holds back that is not data, for a message about a
  // device that seems silent (a network server's command that never ends);
  // empty when nothing. Safe from any thread.
  virtual std::string LinkNote() { return {}; }
};

}  // namespace velmora
