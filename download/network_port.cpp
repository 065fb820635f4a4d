/*
 * Turns serial-port calls into traffic on a byte connection, either as telnet COM-PORT-OPTION
 * commands or as raw bytes. Open connects and greets; SetLineSettings then sends one setting at a
 * time and pumps the input until the decoder hands the server's answer to OnAnswer. After that
 * WaitForInput and Read bring in the device's data and Write sends packets. One lock covers
 * sending, another the decoder and the recorded answers. The cancelled and closed flags are set
 * but not cleared again, so an object serves one connection.
 */
#include "download/network_port.h"

#include <algorithm>
#include <chrono>

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// Most significant byte first: 115200 is 0x0001C200 and becomes 00 01 C2 00.
std::vector<std::uint8_t> BigEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Two digits a byte, so {0x0A, 0xFF} reads "0AFF". An empty value becomes a word so that the
// message around it still makes a sentence.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text.empty() ? "nothing" : text;
}

// A line setting's value as a person reads it: 115200, 8, "even".
std::string SettingValue(std::uint8_t command, const std::vector<std::uint8_t>& value) {
  // Each byte is widened before its shift, because a plain byte would be promoted to a signed int
  // and could reach the sign bit. 00 01 C2 00 gives 65536 + 49664 = 115200.
  if (command == telnet::kSetBaudRate && value.size() == 4) {
    return std::to_string(std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
                          std::uint32_t{value[2]} << 8 | value[3]);
  }
  // From here on the value holds exactly one byte, so value[0] exists; an empty answer or a speed
  // of the wrong length leaves here as hex.
  if (value.size() != 1) return Hex(value);
  static const char* const kParities[] = {"?", "none", "odd", "even", "mark", "space"};
  static const char* const kStopSizes[] = {"?", "1", "2", "1.5"};
  switch (command) {
    case telnet::kSetDataSize: return std::to_string(value[0]);
    case telnet::kSetParity: return value[0] <= 5 ? kParities[value[0]] : Hex(value);
    case telnet::kSetStopSize: return value[0] <= 3 ? kStopSizes[value[0]] : Hex(value);
    case telnet::kSetControl:
      return value[0] == 1 ? "none" : value[0] == 2 ? "XON/XOFF" : value[0] == 3 ? "RTS/CTS" : Hex(value);
    default: return Hex(value);
  }
}

// "2 s", or "20 ms" for a time below a second.
std::string AnswerTimeText(int milliseconds) {
  // Only whole seconds use the short form: 2000 gives "2 s", 1500 gives "1500 ms".
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

const char* CommandName(std::uint8_t command) {
  switch (command) {
    case telnet::kSetBaudRate: return "the speed (SET-BAUDRATE)";
    case telnet::kSetDataSize: return "the data size (SET-DATASIZE)";
    case telnet::kSetParity: return "the parity (SET-PARITY)";
    case telnet::kSetStopSize: return "the stop bits (SET-STOPSIZE)";
    case telnet::kSetControl: return "the flow control (SET-CONTROL)";
    default: return "a port command";
  }
}

}  // namespace

bool SplitHostAndPort(const std::string& address, std::string& host, std::string& service) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:4000"
  // splits into "[::1]" and "4000". Host and service may already be filled when a later check
  // returns false.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
  host = address.substr(0, colon);
  service = address.substr(colon + 1);
  // The brackets only mark where an IPv6 address ends, so the host passed on is "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // A TCP port number, 1 to 65535: anything else would be taken for a service name or wrap around.
  if (service.size() > 5 || !std::all_of(service.begin(), service.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // One to five digits are left by now, so the conversion cannot throw or overflow. 0 and 65536 to
  // 99999 fail the range below; "00080" passes as 80.
  const long number = std::stol(service);
  return number >= 1 && number <= 65535;
}

NetworkPort::NetworkPort(Protocol protocol, std::unique_ptr<ByteConnection> connection,
                         std::function<void(const std::string&)> note)
    : protocol_(protocol),
      connection_(std::move(connection)),
      note_(std::move(note)),
      decoder_([this](std::uint8_t code, const std::vector<std::uint8_t>& value) { OnAnswer(code, value); }) {}

PortError NetworkPort::Open(const std::string& name) {
  name_ = name;
  const auto scheme = name.find("://");
  std::string host, service;
  // The text before "://" is skipped unread: the protocol was fixed at construction. The test for
  // a missing scheme comes first, as the offset is meaningless without one.
  if (scheme == std::string::npos || !SplitHostAndPort(name.substr(scheme + 3), host, service)) {
    return {PortErrorKind::kNotFound, 0, name, "cannot use", "the name needs HOST:PORT"};
  }
  PortError error = connection_->Connect(host, service, kConnectMilliseconds);
  if (error) {
    error.port = name;
    return error;
  }
  if (protocol_ == Protocol::kRfc2217 && !Send(telnet::Greeting())) {
    return {PortErrorKind::kGone, 0, name, "lost the connection to"};
  }
  return {};
}

// Runs inside the decoder, whose callers here hold readMutex_. Locking that mutex again in this
// method would deadlock.
void NetworkPort::OnAnswer(std::uint8_t code, const std::vector<std::uint8_t>& value) {
  if (code < telnet::kServerAnswer) return;
  const std::uint8_t command = static_cast<std::uint8_t>(code - telnet::kServerAnswer);
  // Flow control and the modem lines share one command and differ by value. A late DTR or RTS
  // answer is kept apart here; stored as an answer, it would pass for the reply to the
  // flow-control setting and fail CheckAnswer.
  if (command == telnet::kSetControl && !value.empty() && value[0] >= telnet::kDtrOn && value[0] <= telnet::kRtsOff) {
    modemLinesAnswered_ = true;
    return;
  }
  answered_[command] = true;
  answers_[command] = value;
}

bool NetworkPort::Send(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  return connection_->WriteAll(bytes.data(), bytes.size());
}

// The wait and the read happen outside readMutex_, which is taken for decoding alone. A time-out
// or a cancelled wait returns 0. Bytes that arrive together with the close are still decoded, but
// the result is -1.
long NetworkPort::Pump(int timeoutMilliseconds) {
  const Readiness ready = connection_->WaitReadable(timeoutMilliseconds);
  if (ready == Readiness::kClosed) closed_ = true;
  if (ready != Readiness::kReadable) return closed_ ? -1 : 0;
  std::uint8_t chunk[1024];
  bool closed = false;
  const std::size_t got = connection_->ReadSome(chunk, sizeof chunk, closed);
  if (closed) closed_ = true;
  if (protocol_ == Protocol::kRfc2217) {
    std::lock_guard<std::mutex> lock(readMutex_);
    decoder_.Decode(chunk, got);
  }
  return closed_ ? -1 : static_cast<long>(got);
}

bool NetworkPort::WaitForAnswer(std::uint8_t command) {
  // The deadline is fixed once, so a server that keeps sending other data cannot prolong the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(answerMilliseconds_);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(readMutex_);
      // Tested before the time, so an answer read by the last Pump still counts after the
      // deadline.
      if (answered_[command]) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || cancelled_ || Pump(static_cast<int>(left)) < 0) return false;
  }
}

// Compares the bytes themselves; text is made only for a mismatch. Asked 00 01 C2 00 and answered
// 00 00 25 80, it reports 9600 where 115200 was asked.
std::string NetworkPort::CheckAnswer(std::uint8_t command, const std::vector<std::uint8_t>& asked) {
  std::vector<std::uint8_t> answer;
  {
    std::lock_guard<std::mutex> lock(readMutex_);
    answer = answers_[command];
  }
  if (answer == asked) return {};
  return std::string("the server set ") + CommandName(command) + " to " + SettingValue(command, answer) + " where " +
         SettingValue(command, asked) + " was asked";
}

PortError NetworkPort::SetLineSettings(const LineSettings& line) {
  if (protocol_ == Protocol::kRawTcp) return {};  // the server's configuration sets the line
  // These codes are the positions in kParities and kStopSizes above, so a mismatch message names
  // them correctly. Whatever is neither odd nor even asks for none.
  const std::uint8_t parity = line.parity == Parity::kOdd ? 2 : line.parity == Parity::kEven ? 3 : 1;
  const std::uint8_t stopSize = line.stopBits == StopBits::kTwo ? 2 : 1;
  const struct {
    telnet::ComPortCommand command;
    std::vector<std::uint8_t> value;
  } settings[] = {
      {telnet::kSetBaudRate, BigEndian32(line.baudRate)},
      {telnet::kSetDataSize, {static_cast<std::uint8_t>(line.dataBits)}},
      {telnet::kSetParity, {parity}},
      {telnet::kSetStopSize, {stopSize}},
      {telnet::kSetControl, {line.flowControl ? std::uint8_t{3} : telnet::kNoFlowControl}},
  };
  for (const auto& setting : settings) {
    {
      std::lock_guard<std::mutex> lock(readMutex_);
      // Cleared before the command goes out: an older answer must not satisfy this wait, and
      // clearing after sending could erase a quick reply.
      answered_[setting.command] = false;
    }
    if (!Send(telnet::Command(setting.command, setting.value))) {
      return {PortErrorKind::kGone, 0, name_, "lost the connection to"};
    }
    if (!WaitForAnswer(setting.command)) {
      if (closed_) return {PortErrorKind::kGone, 0, name_, "lost the connection to"};
      return {PortErrorKind::kSettings, 0, name_, "cannot set up",
              std::string("the server did not answer ") + CommandName(setting.command) + " within " +
                  AnswerTimeText(answerMilliseconds_)};
    }
    // A server answers with the value it now uses: anything else would
    // send the image at another speed or framing and might pass by chance.
    if (std::string wrong = CheckAnswer(setting.command, setting.value); !wrong.empty()) {
      return {PortErrorKind::kSettings, 0, name_, "cannot set up", std::move(wrong)};
    }
  }
  {
    // Looked at after the settings, because waiting for their answers also ran the server's
    // replies so far through the decoder.
    std::lock_guard<std::mutex> lock(readMutex_);
    if (decoder_.BinaryRefused()) {
      return {PortErrorKind::kSettings, 0, name_, "cannot set up",
              "the server refuses telnet's binary mode, so not every byte would pass unchanged"};
    }
  }
  // Modem-line commands went out before the settings; a server answers in
  // order, so an answer to them would be in by now.
  bool noteDue = false;
  {
    std::lock_guard<std::mutex> lock(readMutex_);
    // The flag is set whether or not a note is due, so the first set-up to get this far settles
    // the matter. The callback runs after the lock is released and may therefore take its time or
    // use the port.
    noteDue = !modemLinesAnswered_ && !modemNoteGiven_;
    modemNoteGiven_ = true;
  }
  if (noteDue && note_) {
    note_(name_ + ": the server does not answer DTR/RTS commands (a port without modem lines?); going on");
  }
  return {};
}

void NetworkPort::Purge() {
  if (protocol_ == Protocol::kRfc2217) {
    {
      std::lock_guard<std::mutex> lock(readMutex_);
      answered_[telnet::kPurgeData] = false;
    }
    // Everything the server sent before its answer was queued before the
    // purge. A stopped download only sends it: its reader may still be reading.
    const bool sent = Send(telnet::Command(telnet::kPurgeData, {telnet::kPurgeBoth}));
    // While waiting, Pump drops the old data bytes. The result is ignored: a server that does not
    // answer costs the answer time but does not fail the purge.
    if (sent && !cancelled_) WaitForAnswer(telnet::kPurgeData);
  } else if (!cancelled_) {
    DrainRawConnection();
  }
}

void NetworkPort::DrainRawConnection() {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDrainMilliseconds);
  std::size_t dropped = 0;
  // Pump(0) does not wait, so an empty queue or a closed connection ends the loop at once. Both
  // limits are tested before a read of up to 1024 bytes, so the last one can carry the total past
  // kDrainBytes.
  while (!cancelled_ && dropped < kDrainBytes && Clock::now() < deadline) {
    const long got = Pump(0);
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
}

void NetworkPort::SetModemLines(ModemLines lines) {
  if (protocol_ != Protocol::kRfc2217) return;
  // DTR goes first, then RTS, each as its own command. Nothing waits for the answers; OnAnswer
  // notes them when a later read decodes them.
  Send(telnet::Command(telnet::kSetControl, {lines.dtr ? telnet::kDtrOn : telnet::kDtrOff}));
  Send(telnet::Command(telnet::kSetControl, {lines.rts ? telnet::kRtsOn : telnet::kRtsOff}));
}

WaitResult NetworkPort::WaitForInput() {
  for (;;) {
    // Cancelling is tested before the hang-up, so a stopped download whose connection also closed
    // reports the stop. closed_ may have been set by an earlier Pump or Read.
    if (cancelled_) return WaitResult::kCancelled;
    if (closed_) return WaitResult::kHangup;
    const Readiness ready = connection_->WaitReadable(-1);
    if (ready == Readiness::kCancelled) return WaitResult::kCancelled;
    if (ready == Readiness::kClosed) return WaitResult::kHangup;
    if (ready == Readiness::kReadable) return WaitResult::kInput;
  }
}

void NetworkPort::CancelWait() {
  // The flag is set before the wake-up, so a woken thread that looks again already finds it.
  cancelled_ = true;
  connection_->Cancel();
}

std::size_t NetworkPort::Read(std::uint8_t* buffer, std::size_t max) {
  // Held across reading and decoding, so that chunks reach the decoder in the order they arrived.
  std::lock_guard<std::mutex> lock(readMutex_);
  if (cancelled_) return 0;
  // At most max raw bytes, decoded in place: each gives at most one data byte.
  bool closed = false;
  const std::size_t got = connection_->ReadSome(buffer, max, closed);
  if (closed) closed_ = true;
  // 41 FF FF yields two data bytes, 41 and FF. The result can be 0 although bytes came, when they
  // were all telnet commands, so 0 does not mean the end; WaitForInput reports a hang-up.
  return protocol_ == Protocol::kRfc2217 ? decoder_.Decode(buffer, got) : got;
}

bool NetworkPort::Write(const std::uint8_t* bytes, std::size_t count) {
  if (cancelled_) return false;
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (protocol_ == Protocol::kRawTcp) return connection_->WriteAll(bytes, count);
  escaped_.clear();  // kept between packets: the per-packet path allocates nothing
  // 01 FF 02 goes out as 01 FF FF 02; a single FF would be read as the start of a telnet command.
  telnet::AppendEscaped(bytes, count, escaped_);
  return connection_->WriteAll(escaped_.data(), escaped_.size());
}

std::string NetworkPort::LinkNote() {
  std::lock_guard<std::mutex> lock(readMutex_);
  // Bytes inside an unfinished subnegotiation do not come out of Read, so the device seems silent;
  // this count tells the two apart.
  const std::uint64_t hidden = decoder_.OpenSubnegotiationBytes();
  if (hidden == 0) return {};
  return "the server began a telnet subnegotiation and has not ended it: " + std::to_string(hidden) +
         " bytes since, none of them data";
}

void NetworkPort::Close() {
  // Cancelling comes first so that a thread waiting for input is woken before the connection is
  // closed.
  CancelWait();
  connection_->Close();
}

}  // namespace velmora
