#include <windows.h>

#include "image/system_error.h"
#include "platform/win32/device_names.h"
#include "platform/win32/utf16.h"
#include "platform/platform.h"

namespace velmora {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  const HANDLE handle_;
};

bool Fail(std::string& why, DWORD code) {
  why = SystemErrorText(static_cast<int>(code));
  return false;
}

}  // namespace

// Windows files carry access lists, not an owner's mode bits; the owner and
// mode check is not made here.
bool ConfigOwnerChecked() { return false; }

bool ReadConfigFile(const std::string& path, std::string& text, std::string& why) {
  // Refused by name: opening COM8 to look at it would change its modem lines.
  if (IsDeviceName(path)) {
    why = "it is a device, not a regular file";
    return false;
  }
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(why, ::GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    why = "it is a folder, not a file";
    return false;
  }
  const Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return Fail(why, ::GetLastError());
  // COM8, NUL or a named pipe opened by name are no files of settings.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    why = "it is not a regular file";
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return Fail(why, ::GetLastError());
  if (size.QuadPart > static_cast<LONGLONG>(kMaxConfigBytes)) {
    why = "it is larger than 1 MiB";
    return false;
  }
  text.assign(kMaxConfigBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), text.data() + got, static_cast<DWORD>(text.size() - got), &n, nullptr)) {
      return Fail(why, ::GetLastError());
    }
    if (n == 0) break;
    got += n;
  }
  if (got > kMaxConfigBytes) {
    why = "it is larger than 1 MiB";
    return false;
  }
  text.resize(got);
  return true;
}

}  // namespace velmora
