#pragma once
// A file that only grows, for records that several runs (or stations on a
// shared folder) append to at once: opened for appending, each line given
// to the system with one write (so lines from different writers never
// interleave where the file system appends atomically: local file systems
// do; some network file systems do not), then flushed to the disk before
// the write counts as done. Each platform defines it (platform/platform.h).

#include <memory>
#include <string>

namespace velmora {

class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Appends the whole line with one write and flushes it to the disk; false
  // with the system's reason in error when either failed.
  virtual bool AppendLine(const std::string& line, std::string& error) = 0;
};

}  // namespace velmora
