/*
 * Derives the bar length and the percentage from one fraction, and both pass through
 * TruncateToInt, so extreme fractions end as a valid int. CopyWindowText stands apart and cuts
 * text at character boundaries.
 */
#include "window/progress_math.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace velmora {

namespace {

// Differences of bounds wrap as 32-bit integers, as they would in the
// control's native arithmetic, without overflowing.
std::int32_t Difference(int a, int b) {
  // Unsigned subtraction wraps by definition, where signed overflow would be undefined.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

double ProgressFraction(int pos, int lower, int upper) {
  return static_cast<double>(Difference(pos, lower)) / static_cast<double>(Difference(upper, lower));
}

int TruncateToInt(double value) {
  // Only not-a-number differs from itself; it must go first, since it would fail both range tests
  // and reach the cast.
  if (!(value == value)) return 0;
  if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);  // toward zero
}

int BarLength(int pos, int lower, int upper, int width) {
  // Equal bounds would make ProgressFraction divide by zero.
  if (upper == lower) return 0;
  return TruncateToInt(ProgressFraction(pos, lower, upper) * width);
}

std::string PercentText(double fraction) {
  char text[24];
  std::snprintf(text, sizeof text, "%d%%", TruncateToInt(fraction * 100.0));
  return text;
}

int CopyWindowText(const std::string& text, char* buffer, int size, bool (*isLeadByte)(unsigned char)) {
  if (size <= 0) return 0;
  // One byte stays reserved for the terminator. Without isLeadByte, a cut inside a UTF-8 sequence
  // backs up to its first byte: "aéb" with size 3 starts at count 2, finds a continuation byte
  // there and copies just "a".
  std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  if (isLeadByte) {
    // Lead and trail bytes can only be told apart from the start.
    std::size_t i = 0;
    while (i < count) {
      const std::size_t length = isLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
      if (i + length > count) break;
      i += length;
    }
    count = i;
  } else if (count < text.size()) {
    while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) --count;
  }
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

}  // namespace velmora
