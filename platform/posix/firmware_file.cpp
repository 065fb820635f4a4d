// The firmware file on POSIX systems: one descriptor, flock for the hold.

#include "image/firmware_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_points.h"

namespace velmora {

namespace {

// Sorts the errno of a failed open into the kinds a caller can tell apart, with kOther for the
// rest. A folder normally opens fine with O_RDONLY, so Open finds it from its mode instead.
FileErrorKind KindOfOpenError(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR: return FileErrorKind::kNotFound;
    case EACCES:
    case EPERM: return FileErrorKind::kPermissionDenied;
    case EISDIR: return FileErrorKind::kFolder;
    default: return FileErrorKind::kOther;
  }
}

}  // namespace

// The handle is stored only after the type check and the lock succeed. Each failure before that
// closes its own descriptor, and since any earlier file was closed at the start, a false return
// leaves nothing open.
bool FirmwareFile::Open(const std::string& path, FileLock lock) {
  Close();
  path_ = path;
  // Non-blocking, so that opening a FIFO does not wait for a writer; the
  // type is checked on the open descriptor, so the path cannot change between
  // the check and the read.
  int fd;
  do {
    fd = InjectFault(FaultPoint::kFirmwareOpen) ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(KindOfOpenError(errno), errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return Fail(FileErrorKind::kOther, code);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return Fail(FileErrorKind::kFolder, EISDIR);
    // No system call failed here, hence the code 0.
    return Fail(FileErrorKind::kNotRegular, 0);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK, reported as kInUse, instead of
  // waiting for the other holder.
  if (::flock(fd, (lock == FileLock::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    return Fail(code == EWOULDBLOCK ? FileErrorKind::kInUse : FileErrorKind::kOther, code);
  }
  handle_ = fd;
  lastError_ = {};
  return true;
}

void FirmwareFile::Close() {
  if (handle_ == kNoHandle) return;
  ::close(static_cast<int>(handle_));  // also releases the lock
  handle_ = kNoHandle;
}

std::int64_t FirmwareFile::GetLength() {
  struct stat info {};
  if (!IsOpen() || ::fstat(static_cast<int>(handle_), &info) != 0) {
    Fail(FileErrorKind::kOther, IsOpen() ? errno : EBADF);
    return -1;
  }
  return static_cast<std::int64_t>(info.st_size);
}

// Repeats short reads until count bytes, end of file or an error. With 1000 bytes left and count
// 4096 it returns 1000, so a short result alone does not tell the end from a failure.
std::size_t FirmwareFile::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (IsOpen() && done < count) {
    const ssize_t got =
        InjectFault(FaultPoint::kFirmwareRead) ? -1 : ::read(static_cast<int>(handle_), out + done, count - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      Fail(FileErrorKind::kOther, errno);
      break;
    }
  }
  return done;
}

// Compares device and inode, so a link to the held file matches, while a new file renamed over the
// path does not.
bool FirmwareFile::IsSameFileAs(const std::string& path) const {
  struct stat held {}, named {};
  return IsOpen() && ::fstat(static_cast<int>(handle_), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace velmora
