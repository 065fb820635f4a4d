#pragma once
// Writes a whole file so that a failure never leaves it half written: the
// bytes go to a temporary file beside it, which is renamed into place only
// once everything is on disk. A symbolic link keeps pointing where it did:
// the file it names is replaced. A device or FIFO (/dev/stdout) is written
// into instead, never replaced.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::cli {

// Returns false with the reason in error ("cannot write PATH: why").
bool ReplaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace velmora::cli
