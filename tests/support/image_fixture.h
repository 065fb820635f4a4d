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

inline LoadOutcome Load(const std::vector<std::uint8_t>& file) {
  LoadOutcome outcome;
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* debug = open_memstream(&text, &size);
  outcome.accepted = BuildTransmitImage(file.data(), file.size(), *outcome.image, outcome.header,
                                        &outcome.summary, debug);
  std::fclose(debug);
  outcome.debug.assign(text, size);
  std::free(text);
  return outcome;
}

}  // namespace velmora::testing
