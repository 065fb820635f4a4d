/*
 * Builds firmware images in memory, plain or sealed, and writes them to disk. A factory lays down
 * the header, then chained calls append to or overwrite one byte vector. Filler depends only on a
 * byte's offset, so the same calls give the same image. Order matters: appends go to the current
 * end, which a put past it also moves.
 */
#include "tools/samples/firmware_builder.h"

#include <cstdio>

#include "platform/platform.h"

namespace velmora::samples {

namespace {
constexpr char kMagic[] = "QORCRYPT_V2.0";

// Printable bytes that are never 0x00 or 0x20.
std::uint8_t PatternByte(std::size_t offset) {
  // The remainder is 0 to 60, so bytes run from 0x41 to 0x7D; offset / 251 shifts a sequence that
  // would otherwise repeat every 61 bytes.
  return static_cast<std::uint8_t>(0x41 + (offset * 7 + offset / 251) % 61);
}
}  // namespace

FirmwareBuilder FirmwareBuilder::Raw() { return FirmwareBuilder(); }

FirmwareBuilder FirmwareBuilder::Plain(std::size_t tagOffset) {
  FirmwareBuilder builder;
  builder.Pattern(68);
  builder.PutBytes(tagOffset, {'Q', 'O', 'R'});
  return builder;
}

FirmwareBuilder FirmwareBuilder::Sealed(std::size_t prefix) {
  FirmwareBuilder builder;
  // 13 bytes of magic without its NUL, plus 7 of filler: records start at prefix + 20.
  builder.Pattern(prefix).Text(kMagic).Pattern(7);
  return builder;
}

FirmwareBuilder& FirmwareBuilder::Record(std::uint32_t timeWord) {
  // Low byte first; with the 52 filler bytes a record takes 56.
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<std::uint8_t>(timeWord >> shift));
  return Pattern(52);
}

FirmwareBuilder& FirmwareBuilder::Records(std::uint32_t count, std::uint32_t firstTime, std::uint32_t step) {
  for (std::uint32_t k = 0; k < count; ++k) Record(firstTime + k * step);
  return *this;
}

FirmwareBuilder& FirmwareBuilder::Fill(std::size_t count, std::uint8_t value) {
  bytes_.insert(bytes_.end(), count, value);
  return *this;
}

FirmwareBuilder& FirmwareBuilder::Pattern(std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) bytes_.push_back(PatternByte(bytes_.size()));
  return *this;
}

FirmwareBuilder& FirmwareBuilder::PadTo(std::size_t length, std::uint8_t value) {
  if (bytes_.size() < length) bytes_.resize(length, value);
  return *this;
}

FirmwareBuilder& FirmwareBuilder::PatternTo(std::size_t length) {
  return bytes_.size() < length ? Pattern(length - bytes_.size()) : *this;
}

FirmwareBuilder& FirmwareBuilder::Text(const std::string& text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

FirmwareBuilder& FirmwareBuilder::PutLittleEndian16(std::size_t offset, std::uint16_t value) {
  return PutBytes(offset, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

FirmwareBuilder& FirmwareBuilder::PutBytes(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
  // Grows the image only when the put ends past it, filling any gap with pattern; otherwise the
  // length stays.
  PatternTo(offset + bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes_[offset + k] = bytes[k];
  return *this;
}

std::vector<std::uint8_t> SamplePlainFirmware() {
  // 160 records an hour apart from 2024-03-01, then an end record and zeros.
  return FirmwareBuilder::Plain().Records(160, 1709251200, 3600).Record(0).Fill(56, 0x00).Build();
}

std::vector<std::uint8_t> SampleSealedFirmware() {
  FirmwareBuilder builder = FirmwareBuilder::Sealed(16);
  builder.Records(1200, 1709251200, 60).Record(0xFFFFFFFF);
  // Records end at 36 + 1201 * 56 = 67292, so pattern fills the gap up to this length word; 4096
  // bytes follow it.
  builder.PutLittleEndian16(78784, 4096).PatternTo(78786 + 4096);
  builder.PutLittleEndian16(86466, 2048).PatternTo(86468 + 2048);
  return builder.Build();
}

std::vector<std::uint8_t> SizedPlainFirmware(std::size_t length) {
  FirmwareBuilder builder = FirmwareBuilder::Plain();
  // Whole records that fit after the header: length 1000 gives 16, ending at 964, and pattern
  // fills the last 36. The guard keeps the unsigned subtraction from wrapping; a length under 68
  // still yields the whole header.
  builder.Records(static_cast<std::uint32_t>(length > 68 ? (length - 68) / 56 : 0), 1709251200, 60);
  return builder.PatternTo(length).Build();
}

std::vector<std::uint8_t> SizedSealedFirmware(std::size_t length) {
  FirmwareBuilder builder = FirmwareBuilder::Sealed();
  builder.Records(static_cast<std::uint32_t>(length > 20 ? (length - 20) / 56 : 0), 1709251200, 1);
  // Zero lengths overwrite record bytes here. In a shorter image the puts could grow it past the
  // requested length.
  if (length > 86468) builder.PutLittleEndian16(78784, 0).PutLittleEndian16(86466, 0);
  return builder.PatternTo(length).Build();
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* out = OpenStdioFile(path, "wb");
  if (!out) return false;
  // An empty file is written by opening it alone: fwrite may not be given the null data of an empty vector.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose comes first so the file is closed even after a short write, and a failed final flush
  // counts as failure.
  return std::fclose(out) == 0 && written;
}

}  // namespace velmora::samples
