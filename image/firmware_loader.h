#pragma once
// The firmware loader: recognises the plain or the sealed form of a firmware
// file and builds the transmit image and its header from the file's bytes.
// BuildTransmitImage is the whole logic over a byte buffer; LoadFirmware is the
// thin file layer around it that the window, the command-line tool and the
// tests all share.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/firmware_file.h"
#include "image/transmit_image.h"

namespace velmora {

enum class FirmwareForm { kNone, kPlain, kSealed };

enum class RejectReason { kNone, kTooShort, kNotFirmware, kTooLarge, kReadFailed, kNoMemory };

// What the loader found, for people checking a file. Filled on acceptance and,
// as far as the loader got, on rejection.
struct FirmwareSummary {
  FirmwareForm form = FirmwareForm::kNone;
  RejectReason reject = RejectReason::kNone;
  std::uint64_t fileLength = 0;
  std::uint32_t firstTime = 0;
  std::uint32_t lastTime = 0;
  std::uint32_t recordCount = 0;      // records with a time stamp (plain) or copied (sealed)
  std::uint64_t magicOffset = 0;      // sealed: M
  std::uint32_t dataLength = 0;       // N (plain data) or B (sealed body), in full
  bool algo2Present = false;
  std::uint32_t algo2Position = 0;
  std::uint32_t algo2Length = 0;
  bool algo3Present = false;
  std::uint32_t algo3Position = 0;
  std::uint32_t algo3Length = 0;
  std::uint64_t requiredImageSize = 0;  // 24 + P; beyond the buffer for kTooLarge
  std::string title;                    // FormatTimeTitle of the two time stamps
  std::string sha256;                   // the whole file's SHA-256, as sha256sum prints it (LoadFirmware)
};

// Why a file was rejected, for people: "shorter than 16 bytes".
const char* DescribeRejection(RejectReason reason);

// Builds image and header from the length bytes of a firmware file. Returns 1
// when the file is accepted, 0 when it is rejected; a rejection writes nothing
// to image or header. The image must be zero beyond what a previous load wrote
// (it is, since the loader runs once per process). Debug lines go to debug
// when it is not null. summary may be null.
int BuildTransmitImage(const std::uint8_t* file, std::size_t length, TransmitImage& image,
                       ImageHeader& header, FirmwareSummary* summary, std::FILE* debug);

// Reads the open file from its current position with one read of exactly its
// length and builds the image from it. Same result as BuildTransmitImage; a
// failing length query or read rejects the file (kReadFailed), a failing
// allocation too (kNoMemory).
// The file stays open in every case.
int LoadFirmware(FirmwareFile& file, TransmitImage& image, ImageHeader& header,
                 FirmwareSummary* summary, std::FILE* debug);

}  // namespace velmora
