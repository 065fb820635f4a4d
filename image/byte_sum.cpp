/*
 * Sums bytes modulo 2^32, optionally copying them in the same pass. Both public functions share
 * one template whose kCopy flag selects the copy, and the SSE2 and portable variants return the
 * same result.
 */
#include "image/byte_sum.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace {

#if defined(__SSE2__)
// psadbw against zero adds 8 bytes into each 64-bit lane: 16 bytes per instruction.
template <bool kCopy>
std::uint32_t SumBlocks(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  std::size_t i = 0;
  // Only whole 64-byte blocks are taken here, so no load or store runs past count: of 100 bytes,
  // 64 go through this loop and 36 through the one below.
  for (; i + 64 <= count; i += 64) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k) {
      // Unaligned loads and stores let both pointers start at any address.
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 16 * k));
      if (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 16 * k), v[k]);
    }
    const __m128i low = _mm_add_epi64(_mm_sad_epu8(v[0], zero), _mm_sad_epu8(v[1], zero));
    const __m128i high = _mm_add_epi64(_mm_sad_epu8(v[2], zero), _mm_sad_epu8(v[3], zero));
    total = _mm_add_epi64(total, _mm_add_epi64(low, high));
  }
  std::uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
  std::uint64_t sum = lanes[0] + lanes[1];
  for (; i < count; ++i) {
    if (kCopy) destination[i] = source[i];
    sum += source[i];
  }
  return static_cast<std::uint32_t>(sum);
}
#else
template <bool kCopy>
std::uint32_t SumBlocks(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  // memcpy needs valid pointers even for a length of zero, so an empty input skips it.
  if (kCopy && count > 0) std::memcpy(destination, source, count);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += source[i];
  return sum;
}
#endif

}  // namespace

std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t count) {
  // The null destination is never touched, since kCopy is false.
  return SumBlocks<false>(nullptr, bytes, count);
}

std::uint32_t CopyAndSum(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  return SumBlocks<true>(destination, source, count);
}

}  // namespace velmora
