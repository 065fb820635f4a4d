#pragma once
// Builds firmware files byte by byte, for tests, benchmarks, fuzz seeds and
// the demo's sample file. Records are filled with a pattern that never holds
// a run of 0x00 or 0x20, so only an explicit end run ends plain data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::samples {

class FirmwareBuilder {
 public:
  // A plain file: a 68-byte header with the tag "QOR" at tagOffset (32 or 48).
  static FirmwareBuilder Plain(std::size_t tagOffset = 32);
  // A sealed file: prefix bytes, then the magic and the 7 bytes after it.
  static FirmwareBuilder Sealed(std::size_t prefix = 0);
  static FirmwareBuilder Raw();

  FirmwareBuilder& Record(std::uint32_t timeWord);
  FirmwareBuilder& Records(std::uint32_t count, std::uint32_t firstTime, std::uint32_t step);
  FirmwareBuilder& Fill(std::size_t count, std::uint8_t value);
  FirmwareBuilder& Pattern(std::size_t count);
  FirmwareBuilder& PadTo(std::size_t length, std::uint8_t value);
  FirmwareBuilder& PatternTo(std::size_t length);
  FirmwareBuilder& Text(const std::string& text);
  // Writes at an absolute offset, growing the file with pattern bytes as needed.
  FirmwareBuilder& PutLittleEndian16(std::size_t offset, std::uint16_t value);
  FirmwareBuilder& PutBytes(std::size_t offset, const std::vector<std::uint8_t>& bytes);

  std::size_t Size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t> Build() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A realistic plain file: records from 2024 on, an end record, then an end run.
std::vector<std::uint8_t> SamplePlainFirmware();
// A realistic sealed file with records, an end record and both sections.
std::vector<std::uint8_t> SampleSealedFirmware();
// A plain file of exactly length bytes: records, no end run (from 9,812 bytes
// on, the image is the largest a plain file gives: 9,753 bytes).
std::vector<std::uint8_t> SizedPlainFirmware(std::size_t length);
// A sealed file of exactly length bytes whose records run to its end and
// whose sections are empty, so the image is about as long as the file.
std::vector<std::uint8_t> SizedSealedFirmware(std::size_t length);

// Writes bytes to path; returns false and sets errno on failure.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace velmora::samples
