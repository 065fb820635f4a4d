// The page's bridge to Velmora's core, compiled to WebAssembly: the loader
// builds the transmit image from the file's bytes, and the block protocol
// runs exactly as in the programs, its writes collected in an outbox that
// the page sends through Web Serial after each step.

#include <emscripten/emscripten.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "download/protocol.h"
#include "download/serial_port.h"
#include "image/firmware_loader.h"
#include "image/time_stamps.h"
#include "window/progress_math.h"

namespace velmora {
namespace {

// The protocol's port: writes go to the outbox; nothing else is needed, since
// the page opens, configures and reads the real port itself.
class OutboxPort final : public SerialPort {
 public:
  PortError Open(const std::string&) override { return {}; }
  bool GetLineSettings() override { return true; }
  PortError SetLineSettings(const LineSettings&) override { return {}; }
  void Purge() override {}
  void SetModemLines(ModemLines) override {}
  WaitResult WaitForInput() override { return WaitResult::kCancelled; }
  void CancelWait() override {}
  std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
  bool Write(const std::uint8_t* bytes, std::size_t count) override {
    outbox.insert(outbox.end(), bytes, bytes + count);
    return true;
  }
  void Close() override {}

  std::vector<std::uint8_t> outbox;
};

class Progress final : public ProgressSink {
 public:
  void SetPos(int pos) override { position = pos; }
  int position = 0;
};

struct Page {
  std::unique_ptr<TransmitImage> image = std::make_unique<TransmitImage>();
  ImageHeader header{};
  FirmwareSummary summary;
  bool loaded = false;
  std::string text;  // the last string handed to the page
  OutboxPort port;
  Progress progress;
  std::unique_ptr<Transfer> transfer;
  bool finished = false;
};

Page& ThePage() {
  static Page page;
  return page;
}

// text as a JSON string's contents: the rejection reasons hold quotes.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

const char* FormName(FirmwareForm form) {
  return form == FirmwareForm::kPlain ? "plain" : form == FirmwareForm::kSealed ? "sealed" : "none";
}

}  // namespace
}  // namespace velmora

using velmora::ThePage;

extern "C" {

// Loads a firmware file's bytes; 1 when accepted. Each load starts from a
// zero image, as a program's one load does. The image is cleared in place,
// not allocated again: a load allocates nothing that could fail beside the
// file's own buffer, which the page allocates and checks.
EMSCRIPTEN_KEEPALIVE int velmora_load(const std::uint8_t* file, std::size_t length) {
  auto& page = ThePage();
  page.transfer.reset();
  page.image->fill(0);
  page.header = {};
  page.summary = {};
  page.loaded = velmora::BuildTransmitImage(file, length, *page.image, page.header, &page.summary, nullptr) == 1;
  return page.loaded ? 1 : 0;
}

// What the loader found, as JSON (the fields of velmora-cli inspect).
EMSCRIPTEN_KEEPALIVE const char* velmora_report() {
  auto& page = ThePage();
  const auto& s = page.summary;
  const std::uint32_t transfer = page.loaded ? velmora::TransferLength(page.header) : 0;
  char buffer[768];
  std::snprintf(buffer, sizeof buffer,
                "{\"accepted\":%s,\"form\":\"%s\",\"reason\":\"%s\",\"records\":%u,\"firstTime\":%u,"
                "\"lastTime\":%u,\"title\":\"%s\",\"payloadLength\":%u,\"transferLength\":%u,\"packets\":%u,"
                "\"checkValue\":%u}",
                page.loaded ? "true" : "false", velmora::FormName(s.form),
                page.loaded ? "" : velmora::JsonEscaped(velmora::DescribeRejection(s.reject)).c_str(), s.recordCount,
                s.firstTime, s.lastTime, velmora::JsonEscaped(s.title).c_str(), page.loaded ? page.header.dwPayloadLength : 0u, transfer,
                (transfer + 255u) / 256u, page.loaded ? page.header.dwChecksum : 0u);
  page.text = buffer;
  return page.text.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* velmora_image() { return ThePage().image->data(); }

EMSCRIPTEN_KEEPALIVE std::uint32_t velmora_transfer_length() {
  return ThePage().loaded ? velmora::TransferLength(ThePage().header) : 0;
}

// Starts a download: a fresh protocol state whose first step, the hello,
// is in the outbox.
EMSCRIPTEN_KEEPALIVE void velmora_begin() {
  auto& page = ThePage();
  page.port.outbox.clear();
  page.progress.position = 0;
  page.finished = false;
  page.transfer = std::make_unique<velmora::Transfer>(page.port, *page.image, velmora::TransferLength(page.header),
                                                      page.progress, [&page] { page.finished = true; });
  page.transfer->Begin();
  page.transfer->ProtocolStep();
}

// The first byte of a chunk read from the device, and the chunk's length.
EMSCRIPTEN_KEEPALIVE void velmora_on_chunk(std::uint8_t first, std::size_t length) {
  if (auto& transfer = ThePage().transfer) transfer->ActOnChunk(first, length);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* velmora_outbox() { return ThePage().port.outbox.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t velmora_outbox_size() { return ThePage().port.outbox.size(); }
EMSCRIPTEN_KEEPALIVE void velmora_outbox_clear() { ThePage().port.outbox.clear(); }
EMSCRIPTEN_KEEPALIVE int velmora_position() { return ThePage().progress.position; }
EMSCRIPTEN_KEEPALIVE int velmora_finished() { return ThePage().finished ? 1 : 0; }

// Image bytes the device has acknowledged so far (the watchdog's measure).
EMSCRIPTEN_KEEPALIVE std::uint32_t velmora_send_position() {
  auto& transfer = ThePage().transfer;
  return transfer ? transfer->Activity().sendPos : 0;
}

EMSCRIPTEN_KEEPALIVE void velmora_stop() {
  auto& page = ThePage();
  if (page.transfer) page.transfer->Stop();
  page.port.outbox.clear();
}

// The bar: its filled length in pixels and its text, as the window computes them.
EMSCRIPTEN_KEEPALIVE int velmora_bar_length(int pos, int lower, int upper, int width) {
  return velmora::BarLength(pos, lower, upper, width);
}

EMSCRIPTEN_KEEPALIVE const char* velmora_percent_text(int pos, int lower, int upper) {
  ThePage().text = velmora::PercentText(velmora::ProgressFraction(pos, lower, upper));
  return ThePage().text.c_str();
}

}  // extern "C"
