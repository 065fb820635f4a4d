// The page's bridge to Velmora's core, compiled to WebAssembly: a C API over
// the loader, the download session (download/stream_session.h) and the bar's
// arithmetic, and the core's rules as JSON, so that the page declares none of
// them again. The functions marked EMSCRIPTEN_KEEPALIVE are the module's
// exports, beside _malloc and _free (web/CMakeLists.txt); the mark is their
// one list. Reports and rules go through the one JSON writer (json_text.h).

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "download/download_control.h"
#include "download/json_text.h"
#include "download/stall_watchdog.h"
#include "download/stream_session.h"
#include "download/usb_serial_chips.h"
#include "image/firmware_loader.h"
#include "image/time_stamps.h"
#include "window/bar_colours.h"
#include "window/progress_math.h"

namespace velmora {
namespace {

struct Page {
  std::unique_ptr<TransmitImage> image = std::make_unique<TransmitImage>();
  ImageHeader header{};
  FirmwareSummary summary;
  bool loaded = false;
  std::string text;  // the last string handed to the page
  std::unique_ptr<StreamSession> session;
  std::vector<std::uint8_t> inbox;  // the read the page hands to the session
};

Page& ThePage() {
  static Page page;
  return page;
}

// The running or last session; null before the first port was opened.
StreamSession* TheSession() { return ThePage().session.get(); }

const char* FormName(FirmwareForm form) {
  return form == FirmwareForm::kPlain ? "plain" : form == FirmwareForm::kSealed ? "sealed" : "none";
}

std::string CssColour(BarColour colour) {
  char text[24];
  std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", colour.red, colour.green, colour.blue);
  return text;
}

// The download line as Web Serial's SerialOptions.
Json SerialOptions(const LineSettings& line) {
  return {{"baudRate", line.baudRate},
          {"dataBits", line.dataBits},
          {"stopBits", line.stopBits == StopBits::kTwo ? 2 : 1},
          {"parity", line.parity == Parity::kOdd ? "odd" : line.parity == Parity::kEven ? "even" : "none"},
          {"flowControl", line.flowControl ? "hardware" : "none"}};
}

Json Rules() {
  Json outcomes = Json::array();
  for (int value = 0; value < kDownloadOutcomeCount; ++value) {
    outcomes.push_back(OutcomeWord(static_cast<DownloadOutcome>(value)));
  }
  Json chips = Json::array();
  for (const UsbSerialChip& chip : kUsbSerialChips) {
    chips.push_back(Json{{"name", chip.name}, {"usbVendorId", chip.vendorId}});
  }
  return {{"progressLower", kProgressLower},
          {"titleAfterStop", kTitleAfterStop},
          {"line", SerialOptions(kDownloadLine)},
          {"stallCheckMilliseconds", static_cast<int>(kStallCheckMilliseconds)},
          {"bar",
           {{"done", CssColour(kBarDoneColour)},
            {"remaining", CssColour(kBarRemainingColour)},
            {"textOnRemaining", CssColour(kBarTextOnRemainingColour)}}},
          {"outcomes", outcomes},
          {"usbSerialChips", chips}};
}

// What the loader found: the fields of velmora-cli inspect.
Json Report(const Page& page) {
  const FirmwareSummary& s = page.summary;
  const std::uint32_t transfer = page.loaded ? TransferLength(page.header) : 0;
  return {{"accepted", page.loaded},
          {"form", FormName(s.form)},
          {"reason", page.loaded ? std::string() : DescribeRejection(s.reject)},
          {"records", s.recordCount},
          {"firstTime", s.firstTime},
          {"lastTime", s.lastTime},
          {"title", s.title},
          {"payloadLength", page.loaded ? page.header.dwPayloadLength : 0u},
          {"transferLength", transfer},
          {"packets", (transfer + 255u) / 256u},
          {"checkValue", page.loaded ? page.header.dwChecksum : 0u}};
}

const char* Handed(std::string text) {
  ThePage().text = std::move(text);
  return ThePage().text.c_str();
}

}  // namespace
}  // namespace velmora

using velmora::ThePage;
using velmora::TheSession;

extern "C" {

// The core's rules the page follows, as JSON: progressLower, titleAfterStop,
// line (Web Serial's SerialOptions), stallCheckMilliseconds, bar (CSS
// colours), outcomes (words by DownloadOutcome value), usbSerialChips (the
// port picker's filter: name and usbVendorId of each).
EMSCRIPTEN_KEEPALIVE const char* velmora_rules() { return velmora::Handed(velmora::JsonText(velmora::Rules())); }

// Loads a firmware file's bytes; 1 when accepted. Each load starts from a
// zero image, as a program's one load does. The image is cleared in place,
// not allocated again: a load allocates nothing that could fail beside the
// file's own buffer, which the page allocates and checks.
EMSCRIPTEN_KEEPALIVE int velmora_load(const std::uint8_t* file, std::size_t length) {
  auto& page = ThePage();
  page.session.reset();
  page.image->fill(0);
  page.header = {};
  page.summary = {};
  page.loaded = velmora::BuildTransmitImage(file, length, *page.image, page.header, &page.summary, nullptr) == 1;
  return page.loaded ? 1 : 0;
}

// What the loader found, as JSON (the fields of velmora-cli inspect).
EMSCRIPTEN_KEEPALIVE const char* velmora_report() { return velmora::Handed(velmora::JsonText(velmora::Report(ThePage()))); }

EMSCRIPTEN_KEEPALIVE const std::uint8_t* velmora_image() { return ThePage().image->data(); }

EMSCRIPTEN_KEEPALIVE std::uint32_t velmora_transfer_length() {
  return ThePage().loaded ? velmora::TransferLength(ThePage().header) : 0;
}

// The bar's upper bound for the image loaded (the lower is the rules' progressLower).
EMSCRIPTEN_KEEPALIVE int velmora_progress_upper() {
  return velmora::ProgressUpperFor(velmora_transfer_length());
}

// ---- the download session: made when the port is open ----

EMSCRIPTEN_KEEPALIVE void velmora_session_open() {
  auto& page = ThePage();
  page.session = std::make_unique<velmora::StreamSession>(*page.image, velmora_transfer_length());
}

EMSCRIPTEN_KEEPALIVE void velmora_session_begin(double nowMs, double stallTimeoutMs) {
  if (auto* session = TheSession()) session->Begin(nowMs, stallTimeoutMs);
}

// Where the page puts a read of size bytes before velmora_session_read.
EMSCRIPTEN_KEEPALIVE std::uint8_t* velmora_inbox(std::size_t size) {
  auto& inbox = ThePage().inbox;
  if (inbox.size() < size) inbox.resize(size);
  return inbox.data();
}

EMSCRIPTEN_KEEPALIVE void velmora_session_read(std::size_t size) {
  const auto& inbox = ThePage().inbox;
  if (auto* session = TheSession()) session->OnRead(inbox.data(), std::min(size, inbox.size()));
}

EMSCRIPTEN_KEEPALIVE int velmora_session_stalled(double nowMs) {
  auto* session = TheSession();
  return session && session->Stalled(nowMs) ? 1 : 0;
}

// Ends the session with an outcome by its DownloadOutcome value.
EMSCRIPTEN_KEEPALIVE void velmora_session_end(int outcome) {
  if (outcome < 0 || outcome >= velmora::kDownloadOutcomeCount) return;
  if (auto* session = TheSession()) session->End(static_cast<velmora::DownloadOutcome>(outcome));
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* velmora_outbox() {
  return TheSession() ? TheSession()->Outbox().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE std::size_t velmora_outbox_size() { return TheSession() ? TheSession()->Outbox().size() : 0; }
EMSCRIPTEN_KEEPALIVE void velmora_outbox_clear() {
  if (auto* session = TheSession()) session->ClearOutbox();
}
EMSCRIPTEN_KEEPALIVE int velmora_position() { return TheSession() ? TheSession()->Position() : 0; }
EMSCRIPTEN_KEEPALIVE int velmora_finished() { return TheSession() && TheSession()->Finished() ? 1 : 0; }
// The modem lines to set now, each 1 or 0: the session says when they change.
EMSCRIPTEN_KEEPALIVE int velmora_dtr() { return TheSession() && TheSession()->Lines().dtr ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int velmora_rts() { return TheSession() && TheSession()->Lines().rts ? 1 : 0; }

// ---- the bar: its filled length in pixels and its text, as the window computes them ----

EMSCRIPTEN_KEEPALIVE int velmora_bar_length(int pos, int lower, int upper, int width) {
  return velmora::BarLength(pos, lower, upper, width);
}

EMSCRIPTEN_KEEPALIVE const char* velmora_percent_text(int pos, int lower, int upper) {
  return velmora::Handed(velmora::PercentText(velmora::ProgressFraction(pos, lower, upper)));
}

}  // extern "C"
