// velmora-cli inspect: what a person checking a firmware file wants to see.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/firmware_loader.h"
#include "platform/platform.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"

namespace velmora::cli {

namespace {

constexpr char kInspectUsage[] =
    "usage: velmora-cli inspect FILE [--image OUT] [--verbose]\n"
    "\n"
    "Reads a firmware file with the loader the window uses and prints its form,\n"
    "record count, first and last time stamps (as the window title shows them),\n"
    "the sealed body and Algo2/Algo3 sections, the payload length P, the transfer\n"
    "length 24 + P, the number of 257-byte packets, the check value and the\n"
    "file's SHA-256 (as sha256sum prints it).\n"
    "\n"
    "  --image OUT   write the transmit image bytes 0 to 24 + P - 1 to OUT\n"
    "  --verbose     also print the loader's debug lines\n"
    "\n"
    "exit codes: 0 accepted; 1 rejected (\"Invalid qor.bin!\"); 2 usage error or\n"
    "the file (or OUT) cannot be opened.\n";

// Expects the header and summary of an accepted file. The magic offset and both Algo lines come
// only for the sealed form, and "body length" then stands in for "data length", so a script should
// go by the labels and not by line position.
void PrintSummary(const FirmwareSummary& s, const ImageHeader& header) {
  const std::uint32_t transfer = TransferLength(header);
  const bool sealed = s.form == FirmwareForm::kSealed;
  std::printf("form:            %s\n", sealed ? "sealed (DAT)" : "plain (QOR)");
  std::printf("file length:     %" PRIu64 " bytes\n", s.fileLength);
  if (sealed) std::printf("magic offset:    %" PRIu64 "\n", s.magicOffset);
  std::printf("records:         %u%s\n", s.recordCount, sealed ? " (copied, end record included)" : "");
  std::printf("time stamps:     %s\n", s.title.c_str());
  if (sealed) {
    std::printf("body length:     %u bytes\n", s.dataLength);
    if (s.algo2Present) std::printf("Algo2:           position %u, length %u\n", s.algo2Position, s.algo2Length);
    else std::printf("Algo2:           absent\n");
    if (s.algo3Present) std::printf("Algo3:           position %u, length %u\n", s.algo3Position, s.algo3Length);
    else std::printf("Algo3:           absent\n");
  } else {
    std::printf("data length:     %u bytes\n", s.dataLength);
  }
  std::printf("payload length:  %u bytes (P)\n", header.dwPayloadLength);
  std::printf("transfer length: %u bytes (24 + P)\n", transfer);
  // Each packet carries 256 image bytes, and adding 255 rounds up: 1024 bytes make 4 packets, 1025
  // make 5.
  std::printf("packets:         %u of 257 bytes\n", (transfer + 255) / 256);
  std::printf("check value:     0x%08X\n", header.dwChecksum);
  std::printf("sha256:          %s\n", s.sha256.c_str());
}

}  // namespace

int RunInspect(const Args& args) {
  std::string path, imagePath;
  bool verbose = false;
  CommandLine commandLine("inspect", kInspectUsage);
  commandLine.Bind("FILE", path);
  commandLine.Bind("image", imagePath);
  commandLine.Bind("verbose", verbose);
  // Parse gives a code when the command is to end here, and that code is returned as it is.
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  if (path.empty()) {
    std::fputs(kInspectUsage, stderr);
    return kExitUsage;
  }

  FirmwareFile file;
  // A file that cannot be opened ends with the usage code, so a script can tell it from one that
  // was read and rejected.
  if (!file.Open(path, FileLock::kShared)) {
    PrintError(file.LastError().Describe());
    return kExitUsage;
  }
  // Must come before the write at the end, which would replace the very file being inspected. It
  // asks the open file, so it has to stand before Close.
  if (!imagePath.empty() && file.IsSameFileAs(imagePath)) {
    PrintError("inspect: --image " + imagePath + " is the firmware file itself; name another file for the image");
    return kExitUsage;
  }
  auto image = std::make_unique<TransmitImage>();
  ImageHeader header;
  FirmwareSummary summary;
  // The summary is needed on rejection too, since its reject field holds the reason printed below.
  // With --verbose the debug lines share standard output with the summary and come ahead of it.
  const int accepted = LoadFirmware(file, *image, header, &summary, verbose ? stdout : nullptr);
  file.Close();
  if (!accepted) {
    PrintError("Invalid qor.bin! " + path + " is rejected: " + DescribeRejection(summary.reject));
    return kExitFirmwareInvalid;
  }
  PrintSummary(summary, header);
  if (!imagePath.empty()) {
    // Copies only the part that is transmitted: with P = 1000 that is 1024 bytes, and the rest of
    // the buffer stays out of the file.
    const std::vector<std::uint8_t> bytes(image->begin(), image->begin() + TransferLength(header));
    std::string error;
    // The summary is already printed by now, so a failed write gives full output together with a
    // usage exit code.
    if (!ReplaceFileContents(imagePath, bytes, error)) {
      PrintError(error);
      return kExitUsage;
    }
    std::printf("image written:   %s (%zu bytes)\n", imagePath.c_str(), bytes.size());
  }
  return kExitOk;
}

}  // namespace velmora::cli
