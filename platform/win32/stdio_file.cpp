// fopen for a path in UTF-8: the narrow fopen would take it in the ANSI code
// page, so the path goes through the wide one.

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return ::_wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

std::FILE* OpenRegularFileToRead(const std::string& path, std::string& why) {
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    why = "is a folder";
    return nullptr;
  }
  std::FILE* file = OpenStdioFile(path, "rb");
  if (!file) {
    why = std::strerror(errno);
    return nullptr;
  }
  // A named pipe or a device (NUL, COM1) is not a file of records.
  if (::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)))) != FILE_TYPE_DISK) {
    std::fclose(file);
    why = "is not a regular file (a pipe or a device)";
    return nullptr;
  }
  return file;
}

std::string FileIdentity(const std::string& path) {
  const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

}  // namespace velmora
