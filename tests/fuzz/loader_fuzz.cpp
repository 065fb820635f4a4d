// libFuzzer target for the firmware loader. Checks the image invariants on
// every input: 24 + P never beyond the buffer, a header that matches the
// payload, zeros after the payload, and no write at all on rejection. Plain
// data lengths are compared with a literal byte-by-byte scan for the end run.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "image/firmware_loader.h"

namespace {

using namespace velmora;

TransmitImage g_image{};
const TransmitImage g_zeros{};

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsFillRun(const std::uint8_t* p) {
  for (std::uint8_t fill : {0x00, 0x20}) {
    if (std::all_of(p, p + 56, [fill](std::uint8_t b) { return b == fill; })) return true;
  }
  return false;
}

// The plain data length, straight from the rules: stop at the first p from 68
// on with p >= L - 68, p > 9791 or a run at p; then up to 48 bytes more.
std::size_t ReferencePlainLength(const std::uint8_t* data, std::size_t size) {
  std::size_t p = 68;
  while (!(static_cast<long>(p) >= static_cast<long>(size) - 68 || p > 9791 || IsFillRun(data + p))) ++p;
  const std::size_t end = std::min({p + 48, std::size_t{9792}, size});
  return end > 68 ? end - 68 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ImageHeader header;
  FirmwareSummary summary;
  const int accepted = BuildTransmitImage(data, size, g_image, header, &summary, nullptr);
  if (!accepted) {
    Check(header.dwMagic == 0 && header.dwPayloadLength == 0);
    Check(std::memcmp(g_image.data(), g_zeros.data(), g_image.size()) == 0);
    return 0;
  }
  const std::uint64_t used = std::uint64_t{kImageHeaderSize} + header.dwPayloadLength;
  Check(used <= kTransmitImageSize);
  Check(header.dwMagic == kImageMagic);
  const std::uint8_t* payload = g_image.data() + kImageHeaderSize;
  Check(header.dwChecksum == ~std::accumulate(payload, payload + header.dwPayloadLength, 0u));
  std::uint8_t stored[kImageHeaderSize];
  StoreImageHeader(header, stored);
  Check(std::memcmp(stored, g_image.data(), kImageHeaderSize) == 0);
  const std::size_t tail = std::min<std::size_t>(kTransmitImageSize - used, 4096);
  Check(std::memcmp(g_image.data() + used, g_zeros.data(), tail) == 0);
  if (summary.form == FirmwareForm::kPlain) {
    Check(header.dwPayloadLength == ReferencePlainLength(data, size) + 5);
    Check(std::memcmp(payload, "QOR", 3) == 0);
  } else {
    Check(std::memcmp(payload, "DAT", 3) == 0);
    Check(header.dwPayloadLength == summary.dataLength + 13);
  }
  std::memset(g_image.data(), 0, used);  // the next input starts from a zero image again
  return 0;
}
