#pragma once
// How long a production record may be, for both its writer (flash --log) and
// its reader (log summary): the reader takes lines up to kMaxRecordLine, and
// the writer bounds every text that can grow so that each record it writes
// stays within that. A text field is written as JSON, where one byte can
// take six ("\u0001"), so the bounds leave room for the worst case:
// 3 fields of 6 KiB, a message of 24 KiB, and 22 KiB left for the port, the
// device, the firmware's name and title, the host and the rest.

#include <cstddef>
#include <string>

namespace velmora::production {

// The longest line log summary reads as a record.
inline constexpr std::size_t kMaxRecordLine = 64 * 1024;
// --station-name, --operator and --label, each in bytes (refused beyond it
// when the run starts).
inline constexpr std::size_t kMaxRecordFieldBytes = 1024;
// A record's message in bytes: what a failure says, including a hook's
// command and output it repeats (shortened in its middle beyond it).
inline constexpr std::size_t kMaxRecordMessageBytes = 4096;

// text cut to at most maxBytes bytes: its beginning and its end joined by
// " ... ", never splitting a UTF-8 sequence. text itself when it fits.
std::string ShortenedText(const std::string& text, std::size_t maxBytes);

}  // namespace velmora::production
