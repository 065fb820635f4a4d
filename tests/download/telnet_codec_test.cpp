// The RFC 2217 framing: data bytes pass unchanged whatever the chunks, 0xFF
// doubled on the wire, and the server's port answers found between them.

#include "download/telnet_codec.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace velmora::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Decoded {
  Bytes data;
  std::vector<std::pair<std::uint8_t, Bytes>> answers;
};

// Decodes wire bytes fed in chunks of chunkSize.
Decoded DecodeInChunks(const Bytes& wire, std::size_t chunkSize) {
  Decoded out;
  Decoder decoder([&](std::uint8_t code, const Bytes& value) { out.answers.push_back({code, value}); });
  for (std::size_t at = 0; at < wire.size(); at += chunkSize) {
    Bytes chunk(wire.begin() + static_cast<long>(at),
                wire.begin() + static_cast<long>(std::min(wire.size(), at + chunkSize)));
    const std::size_t data = decoder.Decode(chunk.data(), chunk.size());
    out.data.insert(out.data.end(), chunk.begin(), chunk.begin() + static_cast<long>(data));
  }
  return out;
}

TEST(TelnetCodecTest, EveryByteValueSurvivesEscapingAndDecodingInAnyChunks) {
  Bytes data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
  data.insert(data.end(), {0xFF, 0xFF, 0x0D, 0x00, 0xFF});
  Bytes wire;
  AppendEscaped(data.data(), data.size(), wire);
  EXPECT_EQ(wire.size(), data.size() + 4);  // one extra byte per 0xFF
  for (const std::size_t chunk : {1u, 2u, 3u, 255u, 1000u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(DecodeInChunks(wire, chunk).data, data);
  }
}

TEST(TelnetCodecTest, NegotiationAndPortAnswersAreTakenOutOfTheData) {
  // ser2net's greeting, a byte, a PURGE-DATA answer, the device's 0xFF, a
  // SET-BAUDRATE answer whose value holds a doubled 0xFF, and a last byte.
  const Bytes wire = {0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x2C, 0x80, 0xFF, 0xFA, 0x2C, 0x70,
                      0x03, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x01, 0xFF, 0xFF,
                      0x00, 0xFF, 0xF0, 0xEE};
  for (const std::size_t chunk : {1u, 4u, 100u}) {
    SCOPED_TRACE(chunk);
    const Decoded decoded = DecodeInChunks(wire, chunk);
    EXPECT_EQ(decoded.data, (Bytes{0x80, 0xFF, 0xEE}));
    ASSERT_EQ(decoded.answers.size(), 2u);
    EXPECT_EQ(decoded.answers[0], (std::pair<std::uint8_t, Bytes>{kServerAnswer + kPurgeData, {kPurgeBoth}}));
    EXPECT_EQ(decoded.answers[1],
              (std::pair<std::uint8_t, Bytes>{kServerAnswer + kSetBaudRate, {0x00, 0x01, 0xFF, 0x00}}));
  }
  Decoder agreeable(nullptr);
  Bytes willBinary = {0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00};
  agreeable.Decode(willBinary.data(), willBinary.size());
  EXPECT_FALSE(agreeable.BinaryRefused());
  Decoder refusing(nullptr);
  Bytes wontBinary = {0xFF, 0xFC, 0x00};
  refusing.Decode(wontBinary.data(), wontBinary.size());
  EXPECT_TRUE(refusing.BinaryRefused());
  EXPECT_EQ(Command(kSetBaudRate, {0x00, 0x01, 0xFF, 0x00}),
            (Bytes{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0xFF, 0xF0}));
}

}  // namespace
}  // namespace velmora::telnet
