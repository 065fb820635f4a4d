#pragma once
// SHA-256 (FIPS 180-4): the firmware file's identity in reports and the
// production record, the value `sha256sum` prints for the same file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

class Sha256 {
 public:
  Sha256();
  void Add(const std::uint8_t* bytes, std::size_t count);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingCount_ = 0;
  std::uint64_t totalBytes_ = 0;
};

std::string Sha256Hex(const std::uint8_t* bytes, std::size_t count);

}  // namespace velmora
