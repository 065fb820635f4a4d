#pragma once
// The transmit image: exactly the bytes the device receives. A 24-byte
// little-endian header (magic, payload length, complement checksum) followed
// by the payload, in one fixed 1 MiB buffer that is zero beyond the payload.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

inline constexpr std::size_t kTransmitImageSize = 1048576;
inline constexpr std::size_t kImageHeaderSize = 24;
inline constexpr std::uint32_t kImageMagic = 0x200BCA00;

using TransmitImage = std::array<std::uint8_t, kTransmitImageSize>;

// The process-wide image: static storage, zero at start, written once by the loader.
extern TransmitImage g_transmitImage;

struct ImageHeader {
  std::uint32_t dwMagic = 0;
  std::uint32_t dwPayloadLength = 0;
  std::uint32_t dwChecksum = 0;
  std::uint8_t abReserved[12] = {};
};

// Transfer length T: header plus payload, as unsigned 32-bit arithmetic.
inline std::uint32_t TransferLength(const ImageHeader& header) {
  return static_cast<std::uint32_t>(kImageHeaderSize) + header.dwPayloadLength;
}

// Writes the header's 24 bytes, little-endian, to out.
void StoreImageHeader(const ImageHeader& header, std::uint8_t* out);

// Reads a header back from 24 bytes (used by the device simulator and checks).
ImageHeader ParseImageHeader(const std::uint8_t* bytes);

// Completes an image whose payload of payloadLength bytes already stands at
// offset 24: fills header from the payload sum and copies it to offsets 0-23.
void FinishImageHeader(TransmitImage& image, std::uint32_t payloadLength, std::uint32_t payloadSum,
                       ImageHeader& header);

}  // namespace velmora
