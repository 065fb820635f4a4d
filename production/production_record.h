#pragma once
// The production record: one JSON object per line for every attempt that
// ended (done, failed, retried, interrupted), so that a line can prove
// afterwards which firmware went onto which board, when, where and how it
// ended. Each line is appended whole and flushed to the disk before the
// board counts (download/append_file.h says where appends do not tear).

#include <cstdint>
#include <memory>
#include <string>

#include "download/append_file.h"
#include "download/json_text.h"
#include "production/firmware_identity.h"

namespace velmora::production {

// What every record of a run shares.
struct RecordContext {
  std::string station;   // --station-name
  std::string operatorName;
  std::string label;
  std::string version;   // Velmora's
  std::string host;
  FirmwareIdentity firmware;
};

// One attempt that ended.
struct AttemptRecord {
  std::string port;    // the name given
  int attempt = 0;
  bool final = false;  // the attempt that decided the board: done, failed with no retry left, or stopped
  std::string result;  // "ok" or the reason word of --json
  std::string message;
  std::uint32_t bytes = 0;
  double seconds = 0;
  std::string label;  // the board's own (a station's scan); empty: the run's
};

// The device a port name reaches: the path behind its links, or the name
// itself (a network port, a COM name).
std::string DeviceOf(const std::string& port);
// What the platform knows of a USB adapter behind the port ({vid, pid,
// serial, manufacturer, product, by_id}), else null.
Json UsbOf(const std::string& port);
// The USB serial number behind a port, where the platform tells it; else empty.
std::string UsbSerialOf(const std::string& port);

// A record as it went into the log: its id and its line (without the line break).
struct WrittenRecord {
  std::string id;
  std::string line;
};

// A new record id: a random (version 4) UUID from the platform's random
// source, so that records from many stations never share one and a
// subscriber can drop a record it was sent twice.
std::string NewRecordId();

class ProductionRecord {
 public:
  ProductionRecord(std::unique_ptr<AppendFile> file, RecordContext context);
  // Appends the attempt's record, its message bounded by kMaxRecordMessageBytes;
  // false with the reason when it could not, or when the record would be
  // longer than log summary reads (kMaxRecordLine).
  // written, when given, receives the record as appended.
  bool Write(const AttemptRecord& attempt, std::string& error, WrittenRecord* written = nullptr);

  // The record's fields, in order; time is UTC in ISO 8601 with milliseconds.
  static Json Record(const RecordContext& context, const AttemptRecord& attempt, const std::string& time,
                     const std::string& id);
  // Now, as the record writes it: 2026-12-15T16:30:20.123Z.
  static std::string UtcNow();

 private:
  const std::unique_ptr<AppendFile> file_;
  const RecordContext context_;
};

}  // namespace velmora::production
