#include "image/firmware_loader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "image/byte_order.h"
#include "image/byte_sum.h"
#include "image/sha256.h"
#include "image/time_stamps.h"

namespace velmora {

namespace {

constexpr std::size_t kMinFileLength = 16;
constexpr std::size_t kRecordSize = 56;

// Plain form: a 68-byte file header with the tag at 32 or 48, then records.
constexpr std::size_t kPlainHeaderSize = 68;
constexpr std::size_t kPlainTagOffsets[] = {32, 48};
constexpr std::uint8_t kPlainTag[3] = {'Q', 'O', 'R'};
constexpr std::size_t kEndRunLength = 56;   // 56 bytes of 0x00 or of 0x20 end the data
constexpr std::size_t kEndRunTail = 48;     // bytes after the end run that are still sent
constexpr std::size_t kPlainDataLimit = 9792;  // one past the last file offset ever sent

// Sealed form: the magic anywhere, records 20 bytes after it, two sections at fixed offsets.
constexpr char kSealedMagic[] = "QORCRYPT_V2.0";
constexpr std::size_t kSealedMagicLength = sizeof kSealedMagic - 1;
constexpr std::size_t kRecordsAfterMagic = 20;
constexpr std::size_t kAlgo2LengthOffset = 78784;
constexpr std::size_t kAlgo3LengthOffset = 86466;
constexpr std::uint8_t kSealedTag[3] = {'D', 'A', 'T'};

// Transmit image payload layout.
constexpr std::size_t kPayloadOffset = kImageHeaderSize;
constexpr std::size_t kPlainDataOffset = kPayloadOffset + 5;
constexpr std::size_t kSealedBodyOffset = kPayloadOffset + 13;

bool IsEndRecord(std::uint32_t timeWord) { return timeWord == 0 || timeWord == 0xFFFFFFFF; }

bool IsPlain(const std::uint8_t* file, std::size_t length) {
  for (std::size_t offset : kPlainTagOffsets) {
    if (offset + sizeof kPlainTag <= length &&
        std::memcmp(file + offset, kPlainTag, sizeof kPlainTag) == 0) {
      return true;
    }
  }
  return false;
}

// Time stamps of the plain form: 56-byte steps from offset 68 to the end of
// the file, stopping at the first end record (which counts only as first).
void ScanPlainTimeStamps(const std::uint8_t* file, std::size_t length, FirmwareSummary& found) {
  for (std::size_t o = kPlainHeaderSize; o + 4 <= length; o += kRecordSize) {
    const std::uint32_t timeWord = LoadLittleEndian32(file + o);
    if (o == kPlainHeaderSize) found.firstTime = timeWord;
    if (IsEndRecord(timeWord)) break;
    found.lastTime = timeWord;
    ++found.recordCount;
  }
}

// One past the last data byte of the plain form. The data stop at the first
// offset p from 68 on where p >= L - 68, p > 9791, or the 56 bytes from p are
// all 0x00 or all 0x20; up to 48 bytes after p are data too. Runs are tracked
// in one pass instead of testing 56 bytes at every offset.
std::size_t FindPlainDataEnd(const std::uint8_t* file, std::size_t length) {
  const std::size_t lengthLimit = length > 2 * kPlainHeaderSize ? length - kPlainHeaderSize : kPlainHeaderSize;
  const std::size_t scanLimit = std::min(lengthLimit, kPlainDataLimit);  // first p that stops by position
  std::size_t stop = scanLimit;
  std::size_t runLength = 0;
  for (std::size_t q = kPlainHeaderSize; q < scanLimit + kEndRunLength - 1 && q < length; ++q) {
    const std::uint8_t byte = file[q];
    const bool fill = byte == 0x00 || byte == 0x20;
    runLength = !fill ? 0 : (runLength > 0 && file[q - 1] == byte ? runLength + 1 : 1);
    if (runLength >= kEndRunLength) {
      stop = q + 1 - kEndRunLength;
      break;
    }
  }
  return std::min({stop + kEndRunTail, kPlainDataLimit, length});
}

int LoadPlain(const std::uint8_t* file, std::size_t length, TransmitImage& image, ImageHeader& header,
              FirmwareSummary& found) {
  found.form = FirmwareForm::kPlain;
  ScanPlainTimeStamps(file, length, found);
  found.title = FormatTimeTitle(found.firstTime, found.lastTime);

  const std::size_t end = FindPlainDataEnd(file, length);
  const std::size_t count = end > kPlainHeaderSize ? end - kPlainHeaderSize : 0;
  std::uint8_t* payload = image.data() + kPayloadOffset;
  std::memcpy(payload, kPlainTag, sizeof kPlainTag);
  StoreBigEndian16(payload + 3, static_cast<std::uint32_t>(count));
  const std::uint32_t sum =
      ByteSum(payload, 5) + CopyAndSum(image.data() + kPlainDataOffset, file + kPlainHeaderSize, count);

  const auto payloadLength = static_cast<std::uint32_t>(count + 5);
  found.dataLength = static_cast<std::uint32_t>(count);
  found.requiredImageSize = kImageHeaderSize + payloadLength;
  FinishImageHeader(image, payloadLength, sum, header);
  return 1;
}

struct Section {
  bool lengthInFile = false;
  bool present = false;
  std::uint32_t length = 0;
  std::size_t fileOffset = 0;
};

// A section is present when the file holds its length field and every byte it counts.
Section FindSection(const std::uint8_t* file, std::size_t length, std::size_t lengthOffset) {
  Section section;
  section.fileOffset = lengthOffset + 2;
  if (lengthOffset + 2 > length) return section;
  section.lengthInFile = true;
  section.length = LoadLittleEndian16(file + lengthOffset);
  section.present = section.fileOffset + section.length <= length;
  return section;
}

// Walks the sealed records from the first one: a record is taken while at
// least 57 file bytes lie from its start, and an end record is taken and ends
// the list. Time stamps go to found. With a destination the records are also
// copied there, a block at a time right after its time words were read, so
// each byte is read from memory once; the sum of the copied bytes is returned.
struct RecordWalk {
  std::uint32_t records = 0;
  std::uint32_t sum = 0;
};

RecordWalk WalkSealedRecords(const std::uint8_t* file, std::size_t length, std::size_t first,
                             std::uint8_t* destination, FirmwareSummary& found) {
  constexpr std::size_t kBlockRecords = 64;
  // Locals, not found's fields, in the loop: the file bytes may alias anything,
  // so fields would be stored back on every record.
  std::uint32_t records = 0, sum = 0, firstTime = found.firstTime, lastTime = found.lastTime;
  bool ended = false;
  std::size_t o = first;
  while (!ended && o + kRecordSize < length) {
    const std::size_t blockStart = o;
    const std::size_t blockEnd = std::min(length - kRecordSize, o + kBlockRecords * kRecordSize);
    for (; o < blockEnd; o += kRecordSize) {
      const std::uint32_t timeWord = LoadLittleEndian32(file + o);
      if (records++ == 0) firstTime = timeWord;
      if (IsEndRecord(timeWord)) {
        ended = true;
        o += kRecordSize;
        break;
      }
      lastTime = timeWord;
    }
    if (destination) sum += CopyAndSum(destination + (blockStart - first), file + blockStart, o - blockStart);
  }
  found.firstTime = firstTime;
  found.lastTime = lastTime;
  return {records, sum};
}

// Most records a sealed file can contribute: those that fit the length rule.
std::uint64_t MaxSealedRecords(std::size_t length, std::size_t first) {
  return length >= first + kRecordSize + 1 ? (length - first - kRecordSize - 1) / kRecordSize + 1 : 0;
}

// Returns the sum of the section's bytes.
std::uint32_t PlaceSection(const std::uint8_t* file, const Section& section, std::uint8_t* payload,
                           std::size_t fieldOffset, std::uint32_t& body, bool& present,
                           std::uint32_t& position, std::uint32_t& sectionLength) {
  std::uint8_t* bodyStart = payload + 13;
  const std::uint32_t sum = CopyAndSum(bodyStart + body, file + section.fileOffset, section.length);
  StoreBigEndian16(payload + fieldOffset, body);
  StoreBigEndian16(payload + fieldOffset + 2, section.length);
  present = true;
  position = body;
  sectionLength = section.length;
  body += section.length;
  return sum;
}

int LoadSealed(const std::uint8_t* file, std::size_t length, std::size_t magic, TransmitImage& image,
               ImageHeader& header, FirmwareSummary& found, std::FILE* debug) {
  found.form = FirmwareForm::kSealed;
  found.magicOffset = magic;
  const std::size_t first = magic + kRecordsAfterMagic;
  const Section algo2 = FindSection(file, length, kAlgo2LengthOffset);
  const Section algo3 = FindSection(file, length, kAlgo3LengthOffset);
  const std::uint64_t sections = (algo2.present ? algo2.length : 0) + (algo3.present ? algo3.length : 0);

  // Nothing is written until the image is known to fit. When even every
  // possible record would fit, that is clear at once; otherwise count first.
  std::uint64_t records = MaxSealedRecords(length, first);
  if (kSealedBodyOffset + records * kRecordSize + sections > kTransmitImageSize) {
    records = WalkSealedRecords(file, length, first, nullptr, found).records;
    found.recordCount = static_cast<std::uint32_t>(records);
    found.requiredImageSize = kSealedBodyOffset + records * kRecordSize + sections;
    found.title = FormatTimeTitle(found.firstTime, found.lastTime);
    if (found.requiredImageSize > kTransmitImageSize) {
      found.reject = RejectReason::kTooLarge;
      return 0;
    }
  }

  std::uint8_t* payload = image.data() + kPayloadOffset;
  std::memset(payload, 0, 13);
  std::memcpy(payload, kSealedTag, sizeof kSealedTag);
  const RecordWalk walk = WalkSealedRecords(file, length, first, image.data() + kSealedBodyOffset, found);
  found.recordCount = walk.records;
  found.title = FormatTimeTitle(found.firstTime, found.lastTime);
  std::uint32_t sum = walk.sum;
  auto body = static_cast<std::uint32_t>(std::uint64_t{walk.records} * kRecordSize);

  if (debug) std::fprintf(debug, "iAlgo2Len = %x\n", algo2.length);
  if (algo2.present) {
    if (debug) std::fprintf(debug, "Find Algo2\n");
    sum += PlaceSection(file, algo2, payload, 5, body, found.algo2Present, found.algo2Position,
                 found.algo2Length);
  }
  if (debug) std::fprintf(debug, "iAlgo3Len = %x\n", algo3.length);
  if (algo3.present) {
    sum += PlaceSection(file, algo3, payload, 9, body, found.algo3Present, found.algo3Position,
                 found.algo3Length);
  }
  StoreBigEndian16(payload + 3, body);

  const std::uint32_t payloadLength = body + 13;
  found.dataLength = body;
  found.requiredImageSize = kImageHeaderSize + payloadLength;
  sum += ByteSum(payload, 13);  // tag, lengths and positions, now all written
  FinishImageHeader(image, payloadLength, sum, header);
  return 1;
}

std::size_t FindSealedMagic(const std::uint8_t* file, std::size_t length) {
  const auto* begin = reinterpret_cast<const char*>(file);
  const auto* end = begin + length;
#if defined(__cpp_lib_boyer_moore_searcher)
  const auto* hit = std::search(begin, end, std::boyer_moore_horspool_searcher(
                                                kSealedMagic, kSealedMagic + kSealedMagicLength));
#else
  // A C++ library without searcher objects (the WebAssembly build's).
  const auto* hit = std::search(begin, end, kSealedMagic, kSealedMagic + kSealedMagicLength);
#endif
  return hit == end ? length : static_cast<std::size_t>(hit - begin);
}

}  // namespace

const char* DescribeRejection(RejectReason reason) {
  switch (reason) {
    case RejectReason::kTooShort: return "shorter than 16 bytes";
    case RejectReason::kNotFirmware: return "no \"QOR\" tag at offset 32 or 48 and no \"QORCRYPT_V2.0\" magic";
    case RejectReason::kTooLarge: return "its transmit image would not fit the 1048576-byte buffer";
    case RejectReason::kReadFailed: return "reading it failed (a read error, or the file shrank while it was read)";
    case RejectReason::kNoMemory: return "there is not enough memory to read it";
    case RejectReason::kNone: break;
  }
  return "rejected";
}

int BuildTransmitImage(const std::uint8_t* file, std::size_t length, TransmitImage& image,
                       ImageHeader& header, FirmwareSummary* summary, std::FILE* debug) {
  FirmwareSummary found;
  found.fileLength = length;
  int accepted = 0;
  if (length < kMinFileLength) {
    found.reject = RejectReason::kTooShort;
  } else if (IsPlain(file, length)) {
    accepted = LoadPlain(file, length, image, header, found);
  } else {
    if (debug) std::fprintf(debug, "error not a qor bin\n");
    const std::size_t magic = FindSealedMagic(file, length);
    if (magic == length) {
      found.reject = RejectReason::kNotFirmware;
    } else {
      accepted = LoadSealed(file, length, magic, image, header, found, debug);
    }
  }
  if (summary) *summary = std::move(found);
  return accepted;
}

int LoadFirmware(FirmwareFile& file, TransmitImage& image, ImageHeader& header,
                 FirmwareSummary* summary, std::FILE* debug) {
  const std::int64_t length = file.GetLength();
  if (length >= 0 && static_cast<std::uint64_t>(length) < kMinFileLength) {
    return BuildTransmitImage(nullptr, static_cast<std::size_t>(length), image, header, summary, debug);
  }
  std::unique_ptr<std::uint8_t[]> buffer;
  if (length >= 0 && static_cast<std::uint64_t>(length) <= SIZE_MAX) {
    buffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)]);
  }
  const auto size = static_cast<std::size_t>(length);
  RejectReason failed = RejectReason::kNone;
  if (length < 0) {
    failed = RejectReason::kReadFailed;
  } else if (!buffer) {
    failed = RejectReason::kNoMemory;
  } else if (file.Read(buffer.get(), size) != size) {
    failed = RejectReason::kReadFailed;
  }
  if (failed != RejectReason::kNone) {
    if (summary) {
      *summary = FirmwareSummary{};
      summary->fileLength = length < 0 ? 0 : static_cast<std::uint64_t>(length);
      summary->reject = failed;
    }
    return 0;
  }
  const int accepted = BuildTransmitImage(buffer.get(), size, image, header, summary, debug);
  if (summary) summary->sha256 = Sha256Hex(buffer.get(), size);
  return accepted;
}

}  // namespace velmora
