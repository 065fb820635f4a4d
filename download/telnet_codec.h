#pragma once
// The telnet framing of RFC 2217 (a serial port behind a network server):
// data bytes with 0xFF doubled, option negotiation, and COM-PORT-OPTION
// subnegotiations that carry the port's settings and the server's answers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::telnet {

inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr std::uint8_t kBinary = 0, kComPortOption = 44;

// COM-PORT-OPTION commands from the client; the server answers each with the code plus 100.
enum ComPortCommand : std::uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kPurgeData = 12,
};
inline constexpr std::uint8_t kServerAnswer = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t kNoFlowControl = 1, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
// PURGE-DATA value: both directions.
inline constexpr std::uint8_t kPurgeBoth = 3;

// WILL BINARY, DO BINARY, WILL COM-PORT-OPTION: 8-bit data both ways and the port commands.
std::vector<std::uint8_t> Greeting();
// IAC SB COM-PORT-OPTION command value IAC SE, with 0xFF in the value doubled.
std::vector<std::uint8_t> Command(ComPortCommand command, const std::vector<std::uint8_t>& value);
// data with every 0xFF doubled.
void AppendEscaped(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out);

// Turns the bytes from the server into data bytes, and hands each
// COM-PORT-OPTION answer (its code and value) to a callback. Option
// negotiation is read and left unanswered: the greeting already says what
// this side does, and an answer to each request could loop.
class Decoder {
 public:
  using OnAnswer = std::function<void(std::uint8_t code, const std::vector<std::uint8_t>& value)>;
  explicit Decoder(OnAnswer onAnswer) : onAnswer_(std::move(onAnswer)) {}
  // Decodes in place: returns how many data bytes now start buffer.
  std::size_t Decode(std::uint8_t* buffer, std::size_t count);
  // The server said WONT or DONT BINARY: bytes such as CR NUL would not pass unchanged.
  bool BinaryRefused() const { return binaryRefused_; }
  // Bytes of a subnegotiation that has begun and not ended yet: a server
  // that never closes one hides every later byte from the data.
  std::uint64_t OpenSubnegotiationBytes() const {
    return state_ == State::kSub || state_ == State::kSubIac ? subBytes_ : 0;
  }

 private:
  enum class State { kData, kIac, kOption, kSub, kSubIac };
  State state_ = State::kData;
  std::uint8_t verb_ = 0;  // the WILL/WONT/DO/DONT whose option comes next
  bool binaryRefused_ = false;
  std::vector<std::uint8_t> sub_;
  std::uint64_t subBytes_ = 0;  // of the current subnegotiation, also past what sub_ keeps
  OnAnswer onAnswer_;
};

}  // namespace velmora::telnet
