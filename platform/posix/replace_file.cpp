// Replaces a file's contents through a temporary file beside it and a
// rename, or writes into a device or FIFO.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace velmora {

namespace {

// The file a path names: through a symbolic link to its target, so that
// the link survives the rename.
std::string TargetOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = InjectFault(FaultPoint::kReplaceWrite) ? -1 : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// The mode a new file gets from this process's umask.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A device or FIFO (such as /dev/stdout) is written into, never replaced.
bool WriteInto(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  const bool written = fd >= 0 && WriteAll(fd, bytes);
  const int code = errno;
  if (fd >= 0) ::close(fd);
  if (!written) error = "cannot write " + path + ": " + std::strerror(code);
  return written;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  const std::string target = TargetOf(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return WriteInto(target, bytes, error);
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = (slash == std::string::npos ? "" : folder) + "." + base + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
  const bool written = WriteAll(fd, bytes) && ::fchmod(fd, mode) == 0 && !InjectFault(FaultPoint::kReplaceFsync) &&
                       ::fsync(fd) == 0;
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || InjectFault(FaultPoint::kReplaceRename) ||
      ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = !written ? writeError : errno;
    ::unlink(temporary.c_str());
    error = "cannot write " + path + ": " + std::strerror(code) + " (the old file, if any, is left as it was)";
    return false;
  }
  return true;
}

}  // namespace velmora
