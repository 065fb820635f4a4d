// Records appended on Windows: FILE_APPEND_DATA only (every write goes to
// the end), one WriteFile per line, FlushFileBuffers.

#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

namespace {

class Win32AppendFile final : public AppendFile {
 public:
  Win32AppendFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~Win32AppendFile() override { ::CloseHandle(handle_); }
  Win32AppendFile(const Win32AppendFile&) = delete;
  Win32AppendFile& operator=(const Win32AppendFile&) = delete;

  bool AppendLine(const std::string& line, std::string& error) override {
    DWORD put = 0;
    if (!::WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) || put != line.size()) {
      error = "cannot write to " + path_ + ": " + SystemErrorText(static_cast<int>(::GetLastError()));
      return false;
    }
    if (!::FlushFileBuffers(handle_)) {
      error = "cannot flush " + path_ + " to the disk: " + SystemErrorText(static_cast<int>(::GetLastError()));
      return false;
    }
    return true;
  }

 private:
  const HANDLE handle_;
  const std::string path_;
};

}  // namespace

std::unique_ptr<AppendFile> OpenAppendFile(const std::string& path, std::string& error) {
  const HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = "cannot open " + path + " for appending: " + SystemErrorText(static_cast<int>(::GetLastError()));
    return nullptr;
  }
  return std::make_unique<Win32AppendFile>(handle, path);
}

}  // namespace velmora
