#pragma once
// What velmora-cli line shows of a production line: every station under a
// prefix, from its retained status and the records it publishes. Everything
// here comes from the network, so every field is checked for its kind and
// shown through ShownText; a message that is not a station's is refused
// with the reason, never half-read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "download/json_text.h"

namespace velmora::production {

// The longest message read (a record is at most kMaxRecordLine).
inline constexpr std::size_t kMaxLineMessage = 64 * 1024;

struct StationView {
  std::string state;     // "online" or "offline"
  std::string since;     // when it went into that state, as far as known
  std::string instance;  // the run that sent the status shown, when it says
  std::string firmware;  // its name
  std::string sha256;
  bool counted = false;  // the status carried counts (a last will does not)
  std::uint64_t ok = 0, failed = 0;  // as the station says; a count beyond 2^64 - 1 is taken as that
  std::string last;      // "SLOT RESULT at TIME", or empty
};

class LineView {
 public:
  explicit LineView(std::string prefix) : prefix_(std::move(prefix)) {}

  // A message from the broker; the station it is about, its kind ("status"
  // or "record") and its payload as JSON, or false with the reason.
  struct Message {
    std::string station, kind;
    Json payload;
  };
  bool Take(const std::string& topic, const std::string& payload, Message& message, std::string& problem);

  // One station's line: name, state and since when, firmware (short
  // SHA-256), counts, yield and its last board; marked when its firmware
  // differs from another station's.
  std::string Row(const std::string& station) const;
  std::vector<std::string> Stations() const;

 private:
  bool DifferentFirmware(const std::string& station) const;

  const std::string prefix_;
  std::map<std::string, StationView> stations_;
};

}  // namespace velmora::production
