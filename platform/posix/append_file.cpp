// Records appended on POSIX systems: a regular file only, opened without
// blocking, O_APPEND, one write() per line, fsync. Before each line, a look
// that the path still names the open file and that the file ends with a
// line break.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace velmora {

namespace {

// Why a file of this kind cannot hold the record; empty for a regular file.
std::string NotARecordFile(const std::string& path, mode_t mode) {
  if (S_ISREG(mode)) return {};
  const char* kind = S_ISDIR(mode)                      ? "a folder"
                     : S_ISFIFO(mode)                   ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode)   ? "a device"
                     : S_ISSOCK(mode)                   ? "a socket"
                                                        : "not a file";
  return path + " is " + kind + ", not a regular file; name a regular file for the record";
}

class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(int fd, std::string path, bool readable) : fd_(fd), path_(std::move(path)), readable_(readable) {}
  ~PosixAppendFile() override { ::close(fd_); }
  PosixAppendFile(const PosixAppendFile&) = delete;
  PosixAppendFile& operator=(const PosixAppendFile&) = delete;

  bool AppendLine(const std::string& line, std::string& error) override {
    off_t size = 0;
    if (!StillNamed(size, error)) return false;
    // One write for the line break and the line, so that other writers
    // cannot come between them.
    const std::string text = EndsWithLineBreak(size) ? line : "\n" + line;
    ssize_t put;
    do put = InjectFault(FaultPoint::kRecordWrite) ? -1 : ::write(fd_, text.data(), text.size());
    while (put < 0 && errno == EINTR);
    if (put != static_cast<ssize_t>(text.size())) {
      error = "cannot write to " + path_ + ": " + (put < 0 ? SystemErrorText(errno) : "the disk took only part of it");
      return false;
    }
    if (InjectFault(FaultPoint::kRecordFsync) || ::fsync(fd_) != 0) {
      error = "cannot flush " + path_ + " to the disk: " + SystemErrorText(errno);
      return false;
    }
    return true;
  }

  bool IsSameFileAs(const std::string& path) const override {
    struct stat held {}, named {};
    return ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
  }

 private:
  // Whether the path still leads to the open file (its size in size): a file
  // removed, or its folder, or a name that now leads to another file, would
  // take records that nobody finds under the name given.
  bool StillNamed(off_t& size, std::string& error) const {
    struct stat held {}, named {};
    if (::fstat(fd_, &held) != 0) {
      error = "cannot look at " + path_ + ": " + SystemErrorText(errno);
      return false;
    }
    size = held.st_size;
    const bool found = ::stat(path_.c_str(), &named) == 0;
    const int why = errno;
    if (found && (named.st_dev != held.st_dev || named.st_ino != held.st_ino)) {
      error = "cannot write to " + path_ + ": it was replaced by another file during the run";
      return false;
    }
    // A file removed while open keeps its number but has no name left (link count 0).
    if (!found || held.st_nlink == 0) {
      error = "cannot write to " + path_ + ": " +
              (found || why == ENOENT || why == ENOTDIR ? std::string("it was removed (or its folder was) during the run")
                                                       : SystemErrorText(why));
      return false;
    }
    return true;
  }

  // Whether the file is empty or ends with a line break. A file opened
  // without read permission cannot be looked at, and is taken as whole.
  bool EndsWithLineBreak(off_t size) const {
    if (!readable_ || size == 0) return true;
    char last = '\n';
    ssize_t got;
    do got = ::pread(fd_, &last, 1, size - 1);
    while (got < 0 && errno == EINTR);
    return got != 1 || last == '\n';
  }

  const int fd_;
  const std::string path_;
  const bool readable_;
};

}  // namespace

std::unique_ptr<AppendFile> OpenAppendFile(const std::string& path, std::string& error) {
  // Looked at before opening, so that a device standing there (a board's own
  // port, whose open can reset it) is not opened, and a FIFO without a reader
  // is named as one. Something put in the path's place between this look and
  // the open is still opened, without blocking, and refused by the check of
  // the open file below.
  if (struct stat named {}; ::stat(path.c_str(), &named) == 0) {
    if (error = NotARecordFile(path, named.st_mode); !error.empty()) return nullptr;
  }
  // O_NONBLOCK: a FIFO put in the file's place meanwhile fails or opens at
  // once instead of waiting for a reader (and is refused below).
  const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool readable = true;
  int fd = InjectFault(FaultPoint::kRecordOpen) ? -1 : ::open(path.c_str(), O_RDWR | flags, 0644);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
  }
  if (fd < 0) {
    error = "cannot open " + path + " for appending: " + SystemErrorText(errno);
    return nullptr;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    error = "cannot look at " + path + ": " + SystemErrorText(errno);
  } else {
    error = NotARecordFile(path, opened.st_mode);
  }
  if (error.empty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = "cannot set up " + path + " for appending: " + SystemErrorText(errno);
  }
  if (!error.empty()) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(fd, path, readable);
}

}  // namespace velmora
