#pragma once
// A transmit image of a known pattern and the packets the protocol builds
// from it, for tests that check the exact bytes on the wire.

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "download/protocol.h"
#include "image/transmit_image.h"

namespace velmora::testing {

// An image of T bytes of a pattern that is zero from T on, as the loader leaves it.
inline std::unique_ptr<TransmitImage> PatternImage(std::uint32_t t) {
  auto image = std::make_unique<TransmitImage>();
  for (std::uint32_t i = 0; i < t; ++i) (*image)[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return image;
}

// Packet k as sent: 256 image bytes and their 8-bit sum.
inline std::vector<std::uint8_t> Packet(const TransmitImage& image, std::uint32_t k) {
  std::vector<std::uint8_t> packet(image.begin() + k * kBlockDataSize, image.begin() + (k + 1) * kBlockDataSize);
  packet.push_back(static_cast<std::uint8_t>(std::accumulate(packet.begin(), packet.end(), 0u)));
  return packet;
}

}  // namespace velmora::testing
