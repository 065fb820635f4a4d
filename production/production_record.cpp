/*
 * Turns one ended attempt into a single JSON line and appends it to a log. Write copies the
 * attempt, shortens its message, draws a fresh id, has Record assemble the fields, and hands the
 * line to the AppendFile only if it fits the length limit. DeviceOf and UsbOf are asked while the
 * record is built, so the device and USB details are those at the time of writing, not at the
 * start of the attempt.
 */
#include "production/production_record.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>

#include "download/port_factory.h"
#include "platform/platform.h"
#include "production/record_limits.h"

namespace velmora::production {

std::string DeviceOf(const std::string& port) {
  if (IsNetworkPortName(port)) return port;
  // The error_code overload keeps a name that is no existing path from throwing; such a name comes
  // back unchanged.
  std::error_code error;
  const auto resolved = std::filesystem::canonical(std::filesystem::u8path(port), error);
  return error ? port : resolved.u8string();
}

// What the platform knows of a USB adapter behind the port, else null.
Json UsbOf(const std::string& port) {
  if (IsNetworkPortName(port)) return nullptr;
  const std::vector<PortInfo> infos = DescribePortPaths({port});
  // An empty vid is how a port without a USB adapter is told apart, so the record then holds null
  // instead of an object of empty strings.
  if (infos.empty() || infos[0].vid.empty()) return nullptr;
  const PortInfo& info = infos[0];
  return {{"vid", info.vid},          {"pid", info.pid},           {"serial", info.serial},
          {"manufacturer", info.manufacturer}, {"product", info.description}, {"by_id", info.byId}};
}

std::string UsbSerialOf(const std::string& port) {
  const Json usb = UsbOf(port);
  // UsbOf gives null for a network port or one with no adapter, and value() may only be called on
  // an object.
  return usb.is_object() ? usb.value("serial", std::string()) : std::string();
}

ProductionRecord::ProductionRecord(std::unique_ptr<AppendFile> file, RecordContext context)
    : file_(std::move(file)), context_(std::move(context)) {}

// Keeps the start and the end of a text and cuts its middle. With 30 bytes and maxBytes 20, kJoin
// takes 5, head is 7 and tail is 22, so 7 + 5 + 8 bytes come out. A limit of 5 or less leaves no
// room for text and gives an empty string for a longer one.
std::string ShortenedText(const std::string& text, std::size_t maxBytes) {
  static const std::string kJoin = " ... ";
  if (text.size() <= maxBytes) return text;
  if (maxBytes <= kJoin.size()) return {};
  // UTF-8 continuation bytes have the form 10xxxxxx; moving both cuts off them only shortens the
  // result, so it stays within maxBytes.
  const auto continuation = [&text](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  std::size_t head = (maxBytes - kJoin.size()) / 2;
  std::size_t tail = text.size() - (maxBytes - kJoin.size() - head);
  while (head > 0 && continuation(head)) --head;  // the cut falls before a sequence, not inside it
  while (tail < text.size() && continuation(tail)) ++tail;
  return text.substr(0, head) + kJoin + text.substr(tail);
}

std::string NewRecordId() {
  std::random_device source;  // the platform's: getrandom or /dev/urandom, rand_s on Windows
  std::uint8_t bytes[16];
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    const std::uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // The hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

bool ProductionRecord::Write(const AttemptRecord& attempt, std::string& error, WrittenRecord* written) {
  AttemptRecord bounded = attempt;
  bounded.message = ShortenedText(attempt.message, kMaxRecordMessageBytes);
  const std::string id = NewRecordId();
  const std::string line = JsonText(Record(context_, bounded, UtcNow(), id));
  // Checked before the append, so a refused record adds nothing to the file and leaves written
  // untouched.
  if (line.size() > kMaxRecordLine) {
    error = "the record would be " + std::to_string(line.size()) + " bytes long, more than log summary reads (" +
            std::to_string(kMaxRecordLine / 1024) + " KiB): is a port or file name that long?";
    return false;
  }
  if (!file_->AppendLine(line + "\n", error)) return false;
  if (written) *written = {id, line};
  return true;
}

Json ProductionRecord::Record(const RecordContext& context, const AttemptRecord& attempt, const std::string& time,
                              const std::string& id) {
  return {{"schema", 1},
          {"id", id},
          {"time", time},
          {"station", context.station},
          {"operator", context.operatorName},
          {"label", attempt.label.empty() ? context.label : attempt.label},
          {"port", attempt.port},
          {"device", DeviceOf(attempt.port)},
          {"usb", UsbOf(attempt.port)},
          {"firmware", context.firmware.ToJson()},
          {"attempt", attempt.attempt},
          {"final", attempt.final},
          {"result", attempt.result},
          {"message", attempt.message},
          {"bytes", attempt.bytes},
          {"seconds", JsonSeconds(attempt.seconds)},
          {"velmora", context.version},
          {"host", context.host}};
}

std::string ProductionRecord::UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm utc = UtcTime(seconds);
  char text[64];  // room for any int, so that the compiler sees no truncation
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

}  // namespace velmora::production
