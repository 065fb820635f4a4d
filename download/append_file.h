#pragma once
// A file that only grows, for records that several runs (or stations on a
// shared folder) append to at once: opened for appending, each line given
// to the system with one write (so lines from different writers never
// interleave where the file system appends atomically: local file systems
// do; some network file systems do not), then flushed to the disk before
// the write counts as done. Only a regular file on a disk is taken: a FIFO
// or a device (a terminal, /dev/null, NUL, COM8) would block, swallow the
// records or send them to a board. Each platform defines it
// (platform/platform.h).

#include <memory>
#include <string>

namespace velmora {

class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Appends the whole line with one write and flushes it to the disk; false
  // with the system's reason in error when either failed, or when the path
  // no longer names the file opened (removed or replaced: a record written
  // then would reach nobody). A line left without its line break (a full
  // disk, a writer killed mid-write) gets one first, so that this line is
  // never glued to the fragment.
  virtual bool AppendLine(const std::string& line, std::string& error) = 0;
  // Whether path names this same file (through links and other names).
  virtual bool IsSameFileAs(const std::string& path) const = 0;
};

}  // namespace velmora
