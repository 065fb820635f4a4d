/*
 * Builds the client's telnet byte sequences and strips telnet framing from what the server sends.
 * The decoder handles one byte at a time and keeps its state between calls, so a sequence split
 * over two reads is still understood. Negotiation and subnegotiations are taken out of the data,
 * and finished COM-PORT-OPTION answers go to the callback from inside Decode.
 */
#include "download/telnet_codec.h"

namespace velmora::telnet {

namespace {
constexpr std::size_t kMaxSubnegotiation = 64;  // the longest answer is a signature text
}  // namespace

std::vector<std::uint8_t> Greeting() {
  return {kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kComPortOption};
}

void AppendEscaped(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

std::vector<std::uint8_t> Command(ComPortCommand command, const std::vector<std::uint8_t>& value) {
  // With kSetControl and the value 8 the result is FF FA 2C 05 08 FF F0.
  std::vector<std::uint8_t> out = {kIac, kSb, kComPortOption, command};
  AppendEscaped(value.data(), value.size(), out);
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

std::size_t Decoder::Decode(std::uint8_t* buffer, std::size_t count) {
  std::size_t data = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = buffer[i];
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kIac;
        } else {
          // Writing into the buffer being read is sound because data never passes i: FF FF 41
          // becomes FF 41 and returns 2.
          buffer[data++] = byte;
        }
        break;
      case State::kIac:
        if (byte == kIac) {
          buffer[data++] = kIac;
          state_ = State::kData;
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
          verb_ = byte;
          state_ = State::kOption;
        } else if (byte == kSb) {
          sub_.clear();
          subBytes_ = 0;
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // a command without an option (NOP, GA, ...)
        }
        break;
      case State::kOption:
        if (byte == kBinary && (verb_ == kWont || verb_ == kDont)) binaryRefused_ = true;
        state_ = State::kData;
        break;
      case State::kSub:
        ++subBytes_;
        if (byte == kIac) {
          // An IAC may be half of a doubled 0xFF or the start of the end mark, so the next byte
          // decides.
          state_ = State::kSubIac;
        } else if (sub_.size() < kMaxSubnegotiation) {
          sub_.push_back(byte);
        }
        break;
      case State::kSubIac:
        if (byte == kIac) {
          if (sub_.size() < kMaxSubnegotiation) sub_.push_back(kIac);
          state_ = State::kSub;
        } else {
          // Two bytes are the least an answer needs, option and code; its value may be empty.
          if (byte == kSe && sub_.size() >= 2 && sub_[0] == kComPortOption && onAnswer_) {
            onAnswer_(sub_[1], std::vector<std::uint8_t>(sub_.begin() + 2, sub_.end()));
          }
          state_ = State::kData;
        }
        break;
    }
  }
  return data;
}

}  // namespace velmora::telnet
