#pragma once
// Runs the loader on bytes held in memory and keeps everything it produced.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/firmware_loader.h"

namespace velmora::testing {

struct LoadOutcome {
  int accepted = 0;
  std::unique_ptr<TransmitImage> image = std::make_unique<TransmitImage>();
  ImageHeader header;
  FirmwareSummary summary;
  std::string debug;

  const std::uint8_t* Payload() const { return image->data() + kImageHeaderSize; }
  std::vector<std::uint8_t> Sent() const {
    return {image->begin(), image->begin() + TransferLength(header)};
  }
};

// The debug lines go through a temporary file, which every platform has.
inline LoadOutcome Load(const std::vector<std::uint8_t>& file) {
  LoadOutcome outcome;
  std::FILE* debug = std::tmpfile();
  outcome.accepted = BuildTransmitImage(file.data(), file.size(), *outcome.image, outcome.header,
                                        &outcome.summary, debug);
  if (debug) {
    std::rewind(debug);
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, debug)) > 0) outcome.debug.append(chunk, got);
    std::fclose(debug);
  }
  return outcome;
}

}  // namespace velmora::testing
