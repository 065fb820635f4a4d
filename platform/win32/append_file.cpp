// Records appended on Windows: a regular file on a disk only, FILE_APPEND_DATA
// (every write goes to the end), one WriteFile per line, FlushFileBuffers.
// The file is shared for reading and writing but not for deleting, so it
// cannot be removed or renamed while the run holds it.

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

namespace {

// Whether path names a device rather than a file: the device namespace
// (\\.\COM8, \\.\pipe\name, \\?\GLOBALROOT\...) or a name Windows keeps
// for a device in every folder (NUL, CON, COM1, LPT1, also with an
// extension). Looked at before opening, since opening a serial port
// changes its modem lines.
bool IsDeviceName(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.rfind("\\\\.\\", 0) == 0) return true;
  if (lower.rfind("\\\\?\\", 0) == 0) {
    const std::string rest = lower.substr(4);
    const bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
                       rest[2] == '\\';
    return !drive && rest.rfind("unc\\", 0) != 0;
  }
  std::string name = lower.substr(lower.find_last_of("\\:") == std::string::npos ? 0 : lower.find_last_of("\\:") + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name == "con" || name == "prn" || name == "aux" || name == "nul" || name == "conin$" || name == "conout$") {
    return true;
  }
  return name.size() == 4 && (name.rfind("com", 0) == 0 || name.rfind("lpt", 0) == 0) &&
         std::isdigit(static_cast<unsigned char>(name[3]));
}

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
    if (!::WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put != text.size()) {
      error = "cannot write to " + path_ + ": " + SystemErrorText(static_cast<int>(::GetLastError()));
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
