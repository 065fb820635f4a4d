// Records appended on POSIX systems: O_APPEND, one write() per line, fsync.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace velmora {

namespace {

class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixAppendFile() override { ::close(fd_); }
  PosixAppendFile(const PosixAppendFile&) = delete;
  PosixAppendFile& operator=(const PosixAppendFile&) = delete;

  bool AppendLine(const std::string& line, std::string& error) override {
    ssize_t put;
    do put = ::write(fd_, line.data(), line.size());
    while (put < 0 && errno == EINTR);
    if (put != static_cast<ssize_t>(line.size())) {
      error = "cannot write to " + path_ + ": " + (put < 0 ? SystemErrorText(errno) : "the disk took only part of it");
      return false;
    }
    if (::fsync(fd_) != 0) {
      error = "cannot flush " + path_ + " to the disk: " + SystemErrorText(errno);
      return false;
    }
    return true;
  }

 private:
  const int fd_;
  const std::string path_;
};

}  // namespace

std::unique_ptr<AppendFile> OpenAppendFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "cannot open " + path + " for appending: " + SystemErrorText(errno);
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(fd, path);
}

}  // namespace velmora
