#pragma once
// Byte sums for the image check value. The sum is taken while the bytes are
// copied into the image, so building a sealed image reads each byte once.

#include <cstddef>
#include <cstdint>

namespace velmora {

// Unsigned 32-bit sum of count bytes. Cannot wrap for anything that fits the image.
std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t count);

// Copies count bytes from source to destination (which must not overlap) and
// returns the sum of the copied bytes.
std::uint32_t CopyAndSum(std::uint8_t* destination, const std::uint8_t* source, std::size_t count);

}  // namespace velmora
