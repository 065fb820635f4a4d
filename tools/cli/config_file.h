#pragma once
// Reads a configuration file whole, as far as it can be trusted: a regular
// file (never a FIFO or a device, opened without blocking), of sane size,
// by a UTF-8 path (on Windows through the wide API, so a folder named
// outside the ANSI code page is found). On POSIX systems, as ssh does for
// its own files, the file must belong to this user or root, and nobody but
// its owner may be able to change it: a setting can run a program. Windows
// keeps no such owner and mode bits, so there the check is not made.

#include <cstddef>
#include <string>

namespace velmora::cli {

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// The file's bytes in text; false with why ("it is not a regular file").
bool ReadConfigFile(const std::string& path, std::string& text, std::string& why);

// Whether the system checks a configuration file's owner and mode.
bool ConfigOwnerChecked();

}  // namespace velmora::cli
