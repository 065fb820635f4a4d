// Records appended on Windows: a regular file on a disk only, FILE_APPEND_DATA
// (every write goes to the end), one WriteFile per line, FlushFileBuffers.
// The file is shared for reading and writing but not for deleting, so it
// cannot be removed or renamed while the run holds it.

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/platform.h"
#include "platform/win32/device_names.h"
#include "platform/win32/utf16.h"

namespace velmora {

namespace {

std::string NotADiskFile(const std::string& path, const std::string& kind) {
  return path + " is " + kind + ", not a regular file on a disk; name a regular file for the record";
}

class Win32AppendFile final : public AppendFile {
 public:
  Win32AppendFile(HANDLE handle, std::string path, bool readable)
      : handle_(handle), path_(std::move(path)), readable_(readable) {}
  ~Win32AppendFile() override { ::CloseHandle(handle_); }
  Win32AppendFile(const Win32AppendFile&) = delete;
  Win32AppendFile& operator=(const Win32AppendFile&) = delete;

  bool AppendLine(const std::string& line, std::string& error) override {
    // One write for the line break and the line, so that other writers
    // cannot come between them.
    const std::string text = EndsWithLineBreak() ? line : "\n" + line;
    DWORD put = 0;
    const bool written = ::WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) != 0;
    // Read at once, before any other call can replace it. A write that
    // succeeds with fewer bytes found the disk full (or the file at its
    // size limit) after those bytes, and sets no error of its own.
    DWORD code = written ? ERROR_SUCCESS : ::GetLastError();
    if (code == ERROR_SUCCESS && (!written || put != text.size())) code = ERROR_DISK_FULL;
    if (code != ERROR_SUCCESS) {
      error = "cannot write to " + path_ + ": " + SystemErrorText(static_cast<int>(code));
      return false;
    }
    if (!::FlushFileBuffers(handle_)) {
      error = "cannot flush " + path_ + " to the disk: " + SystemErrorText(static_cast<int>(::GetLastError()));
      return false;
    }
    return true;
  }

  bool IsSameFileAs(const std::string& path) const override {
    BY_HANDLE_FILE_INFORMATION open{}, named{};
    if (!::GetFileInformationByHandle(handle_, &open)) return false;
    const HANDLE other = ::CreateFileW(WideFromUtf8(path).c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    const bool known = ::GetFileInformationByHandle(other, &named) != 0;
    ::CloseHandle(other);
    return known && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
  }

 private:
  // Whether the file is empty or ends with a line break; one opened
  // without read access cannot be looked at, and is taken as whole.
  bool EndsWithLineBreak() const {
    LARGE_INTEGER size{};
    if (!readable_ || !::GetFileSizeEx(handle_, &size) || size.QuadPart == 0) return true;
    OVERLAPPED at{};
    const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(last);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char c = '\n';
    DWORD got = 0;
    return !::ReadFile(handle_, &c, 1, &got, &at) || got != 1 || c == '\n';
  }

  const HANDLE handle_;
  const std::string path_;
  const bool readable_;
};

}  // namespace

std::unique_ptr<AppendFile> OpenAppendFile(const std::string& path, std::string& error) {
  if (IsDeviceName(path)) {
    error = NotADiskFile(path, "a device or a pipe");
    return nullptr;
  }
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = NotADiskFile(path, "a folder");
    return nullptr;
  }
  const auto open = [&wide](DWORD access) {
    return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  bool readable = true;
  HANDLE handle = open(FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    readable = false;
    handle = open(FILE_APPEND_DATA | SYNCHRONIZE);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    error = "cannot open " + path + " for appending: " + SystemErrorText(static_cast<int>(::GetLastError()));
    return nullptr;
  }
  // A name that reached a device or a pipe another way (a link, a mapped drive).
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    error = NotADiskFile(path, "a device or a pipe");
    return nullptr;
  }
  return std::make_unique<Win32AppendFile>(handle, path, readable);
}

}  // namespace velmora
