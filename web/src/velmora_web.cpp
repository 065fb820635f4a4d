// The page's bridge to Velmora's core, compiled to WebAssembly: a C API over
// the loader, the download session (download/stream_session.h) and the bar's
// arithmetic, and the core's rules as JSON, so that the page declares none of
// them again. Each function marked EMSCRIPTEN_KEEPALIVE is an export; that
// mark is the one list of them.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "download/download_control.h"
#include "download/stall_watchdog.h"
#include "download/stream_session.h"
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

std::string CssColour(BarColour colour) {
  char text[24];
  std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", colour.red, colour.green, colour.blue);
  return text;
}

std::string OutcomeNamesJson() {
  std::string names;
  for (int value = 0; value < kSessionOutcomeCount; ++value) {
    names += std::string(value ? ",\"" : "\"") + SessionOutcomeName(static_cast<SessionOutcome>(value)) + "\"";
  }
  return "[" + names + "]";
}

// The rules, with the download line as Web Serial's SerialOptions.
std::string RulesJson() {
  const LineSettings& line = kDownloadLine;
  const char* parity = line.parity == Parity::kOdd ? "odd" : line.parity == Parity::kEven ? "even" : "none";
  char buffer[640];
  std::snprintf(buffer, sizeof buffer,
                "{\"progressLower\":%d,\"titleAfterStop\":\"%s\",\"line\":{\"baudRate\":%u,\"dataBits\":%d,"
                "\"stopBits\":%d,\"parity\":\"%s\",\"flowControl\":\"%s\"},\"stallCheckMilliseconds\":%d,"
                "\"bar\":{\"done\":\"%s\",\"remaining\":\"%s\",\"textOnRemaining\":\"%s\"},\"outcomes\":%s}",
                kProgressLower, JsonEscaped(kTitleAfterStop).c_str(), static_cast<unsigned>(line.baudRate),
                line.dataBits, line.stopBits == StopBits::kTwo ? 2 : 1, parity, line.flowControl ? "hardware" : "none",
                static_cast<int>(kStallCheckMilliseconds), CssColour(kBarDoneColour).c_str(),
                CssColour(kBarRemainingColour).c_str(), CssColour(kBarTextOnRemainingColour).c_str(),
                OutcomeNamesJson().c_str());
  return buffer;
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
// colours), outcomes (names by SessionOutcome value).
EMSCRIPTEN_KEEPALIVE const char* velmora_rules() { return velmora::Handed(velmora::RulesJson()); }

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
  return velmora::Handed(buffer);
}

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

// Ends the session with an outcome by its SessionOutcome value.
EMSCRIPTEN_KEEPALIVE void velmora_session_end(int outcome) {
  if (outcome < 0 || outcome >= velmora::kSessionOutcomeCount) return;
  if (auto* session = TheSession()) session->End(static_cast<velmora::SessionOutcome>(outcome));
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
