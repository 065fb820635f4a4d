// The Windows doctor's view of this machine: the device records now, and
// a port opened for a moment to learn whether another program holds it
// (Windows refuses a second open of a COM port with access denied).

#include <windows.h>

#include "platform/win32/doctor.h"
#include "platform/win32/utf16.h"

namespace velmora {

DoctorSystem ThisSystem() {
  DoctorSystem system;
  system.snapshot = TakeDeviceSnapshot();
  system.tryOpen = [](const std::string& com) {
    const HANDLE port = ::CreateFileW(WideFromUtf8("\\\\.\\" + com).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
      ::CloseHandle(port);
      return OpenAnswer::kOpened;
    }
    switch (::GetLastError()) {
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION: return OpenAnswer::kAccessDenied;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND: return OpenAnswer::kNotFound;
      default: return OpenAnswer::kOther;
    }
  };
  return system;
}

}  // namespace velmora
