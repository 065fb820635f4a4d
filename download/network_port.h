#pragma once
// A serial port behind a network server: "rfc2217://HOST:PORT" speaks RFC
// 2217 (the line settings, DTR/RTS and purges go to the server as
// COM-PORT-OPTION commands, 0xFF is doubled both ways), "tcp://HOST:PORT"
// passes raw bytes (the server's own configuration sets the line).
//
// A line setting the server does not answer within a short time fails the
// open; an unanswered modem-line command is tolerated with one note, because
// servers in front of ports without modem lines (pseudo-terminals, some
// adapters) never answer it. A closed connection is a hang-up.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/byte_connection.h"
#include "download/serial_port.h"
#include "download/telnet_codec.h"

namespace velmora {

class NetworkPort final : public SerialPort {
 public:
  enum class Protocol { kRfc2217, kRawTcp };
  // Time for the server's answer to a line setting or a purge.
  static constexpr int kAnswerMilliseconds = 2000;
  static constexpr int kConnectMilliseconds = 5000;
  // A raw connection has no purge: it drops what is queued, but never for
  // longer or more than this, so that a server that floods cannot hold the
  // set-up; what comes later reaches the download as noise.
  static constexpr int kDrainMilliseconds = 100;
  static constexpr std::size_t kDrainBytes = 64 * 1024;

  NetworkPort(Protocol protocol, std::unique_ptr<ByteConnection> connection,
              std::function<void(const std::string&)> note);
  // How long the server may take to answer a line setting or a purge (tests shorten it).
  void SetAnswerTime(int milliseconds) { answerMilliseconds_ = milliseconds; }

  PortError Open(const std::string& name) override;
  bool GetLineSettings() override { return true; }
  PortError SetLineSettings(const LineSettings& line) override;
  void Purge() override;
  void SetModemLines(ModemLines lines) override;
  WaitResult WaitForInput() override;
  void CancelWait() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  bool Write(const std::uint8_t* bytes, std::size_t count) override;
  void Close() override;
  std::string LinkNote() override;

 private:
  void OnAnswer(std::uint8_t code, const std::vector<std::uint8_t>& value);
  bool Send(const std::vector<std::uint8_t>& bytes);
  // Reads and decodes what is queued, for the server's answers; data bytes
  // are dropped: they came before the download's hello. Returns how many
  // raw bytes it read, or -1 once the connection closed.
  long Pump(int timeoutMilliseconds);
  // Waits until the server answered command (or the time is up, the wait is cancelled or the connection closed).
  bool WaitForAnswer(std::uint8_t command);
  // Why the server's answer to a line setting is not what was asked; empty when it is.
  std::string CheckAnswer(std::uint8_t command, const std::vector<std::uint8_t>& asked);
  void DrainRawConnection();

  const Protocol protocol_;
  const std::unique_ptr<ByteConnection> connection_;
  const std::function<void(const std::string&)> note_;
  std::string name_;
  std::mutex writeMutex_;  // a packet and a command never interleave; guards escaped_
  std::vector<std::uint8_t> escaped_;  // the packet with 0xFF doubled
  std::mutex readMutex_;   // guards the decoder and the answers
  telnet::Decoder decoder_;
  std::vector<bool> answered_ = std::vector<bool>(256, false);
  std::vector<std::vector<std::uint8_t>> answers_ = std::vector<std::vector<std::uint8_t>>(256);
  bool modemLinesAnswered_ = false;
  bool modemNoteGiven_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> closed_{false};  // the server closed the connection
  int answerMilliseconds_ = kAnswerMilliseconds;
};

// "host:port" of a network port name (without its scheme); false when
// malformed or the port is not 1 to 65535.
bool SplitHostAndPort(const std::string& address, std::string& host, std::string& service);

}  // namespace velmora
