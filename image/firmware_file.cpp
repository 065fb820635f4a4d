#include "image/firmware_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

FirmwareFile::~FirmwareFile() { Close(); }

bool FirmwareFile::Open(const std::string& path) {
  Close();
  path_ = path;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    lastError_ = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return false;
  }
  // Held without sharing: a second opener that locks the file too is refused
  // for as long as this object holds it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    lastError_ = errno;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  lastError_ = 0;
  return true;
}

void FirmwareFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);  // also releases the lock
  fd_ = -1;
}

std::int64_t FirmwareFile::GetLength() {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
    lastError_ = fd_ < 0 ? EBADF : errno;
    return -1;
  }
  return static_cast<std::int64_t>(info.st_size);
}

std::size_t FirmwareFile::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (fd_ >= 0 && done < count) {
    const ssize_t got = ::read(fd_, out + done, count - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      lastError_ = errno;
      break;
    }
  }
  return done;
}

std::string DescribeOpenError(const std::string& path, int error) {
  std::string line = "cannot open " + path + ": " + std::strerror(error);
  if (error == EWOULDBLOCK) line = "cannot open " + path + ": another program holds it open";
  if (error == EACCES) line += " (check the file's permissions)";
  return line;
}

}  // namespace velmora
