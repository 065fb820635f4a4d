#pragma once
// The firmware file as the loader and START use it: opened read-only and held
// exclusively (no second opener that also locks it, such as another Velmora),
// with a length query and a read from the current position. One descriptor,
// owned by this object and closed once.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

class FirmwareFile {
 public:
  FirmwareFile() = default;
  ~FirmwareFile();
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;

  // Opens an existing file for reading and locks it. On failure returns false
  // and LastError() holds the errno (EWOULDBLOCK when another opener holds it).
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Closes the file if open; a second call does nothing.
  void Close();

  // Length of the file in bytes, or -1 on failure; the position is unchanged.
  std::int64_t GetLength();
  // Reads up to count bytes from the current position, retrying short reads,
  // and returns how many were read (fewer only at end of file or on error).
  std::size_t Read(void* buffer, std::size_t count);

  int LastError() const { return lastError_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
  std::string path_;
};

// One line for a person: "cannot open PATH: why", with a hint where one helps.
std::string DescribeOpenError(const std::string& path, int error);

}  // namespace velmora
