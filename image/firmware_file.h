#pragma once
// The firmware file as the loader and START use it: a regular file opened
// read-only and locked, with a length query and a read from the current
// position. One descriptor or handle, owned by this object and closed once;
// each platform defines the operations.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

// How the file is held against other openers that lock it too (another
// Velmora): the window holds it without sharing; readers that only load it
// share it while they read.
enum class FileLock { kExclusive, kShared };

enum class FileErrorKind {
  kNone,
  kNotFound,          // no such file
  kPermissionDenied,  // not readable by this user
  kFolder,            // a folder: no file of that name
  kNotRegular,        // a FIFO, device or socket: nothing a loader may read
  kInUse,             // another opener holds it
  kOther,
};

struct FileError {
  FileErrorKind kind = FileErrorKind::kNone;
  int code = 0;  // errno captured at the failure, where there was one
  std::string path;

  explicit operator bool() const { return kind != FileErrorKind::kNone; }
  // "cannot open PATH: why", with a hint where one helps.
  std::string Describe() const;
};

class FirmwareFile {
 public:
  FirmwareFile() = default;
  ~FirmwareFile();
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;

  // Opens an existing regular file for reading and locks it. Never blocks:
  // a FIFO or a device is refused before anything is read from it. On
  // failure returns false and LastError() says why.
  bool Open(const std::string& path, FileLock lock = FileLock::kExclusive);
  bool IsOpen() const { return handle_ != kNoHandle; }
  // Closes the file if open; a second call does nothing.
  void Close();

  // Length of the file in bytes, or -1 on failure; the position is unchanged.
  std::int64_t GetLength();
  // Reads up to count bytes from the current position, retrying short reads,
  // and returns how many were read (fewer only at end of file or on error).
  std::size_t Read(void* buffer, std::size_t count);

  const FileError& LastError() const { return lastError_; }
  const std::string& Path() const { return path_; }
  // Whether path names the open file (through any link): writing it would destroy the input.
  bool IsSameFileAs(const std::string& path) const;

 private:
  bool Fail(FileErrorKind kind, int code);

  // The platform's descriptor or handle; each platform defines the operations.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  FileError lastError_;
  std::string path_;
};

}  // namespace velmora
