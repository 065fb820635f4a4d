// The firmware file on Windows: one handle; the hold is the share mode
// (none for the window's exclusive hold, read sharing for readers that only
// load it).

#include <windows.h>

#include <algorithm>

#include "image/firmware_file.h"
#include "platform/win32/utf16.h"

namespace velmora {

namespace {

// A sharing or lock violation becomes kInUse, apart from a refused permission, so a file held by
// another program can be told from one the user may not read.
FileErrorKind KindOfOpenError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return FileErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED: return FileErrorKind::kPermissionDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return FileErrorKind::kInUse;
    default: return FileErrorKind::kOther;
  }
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool FirmwareFile::Open(const std::string& path, FileLock lock) {
  // Closing first means a failed Open leaves nothing held: the earlier file is let go even when
  // the new path cannot be opened.
  Close();
  path_ = path;
  const std::wstring widePath = WideFromUtf8(path);
  // CreateFileW refuses a folder with access denied, which would be reported as a permission
  // problem, so folders are recognised before the open. A missing path has no attributes and goes
  // on to CreateFileW, whose error gives the reason.
  const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(FileErrorKind::kFolder, ERROR_DIRECTORY);
  }
  // Even the shared hold keeps writers out while the handle is open, and the open itself fails if
  // a writer already has the file.
  const DWORD share = lock == FileLock::kShared ? FILE_SHARE_READ : 0;
  const HANDLE handle =
      ::CreateFileW(widePath.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return Fail(KindOfOpenError(code), static_cast<int>(code));
  }
  // Devices and pipes ("CON", "\\.\pipe\...") are no firmware file.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return Fail(FileErrorKind::kNotRegular, 0);
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  lastError_ = {};
  return true;
}

void FirmwareFile::Close() {
  if (handle_ == kNoHandle) return;
  ::CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

std::int64_t FirmwareFile::GetLength() {
  LARGE_INTEGER size{};
  if (!IsOpen() || !::GetFileSizeEx(AsHandle(handle_), &size)) {
    Fail(FileErrorKind::kOther, IsOpen() ? static_cast<int>(::GetLastError()) : ERROR_INVALID_HANDLE);
    // An empty file has length 0, so failure needs a value no length can take.
    return -1;
  }
  return size.QuadPart;
}

std::size_t FirmwareFile::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (IsOpen() && done < count) {
    // ReadFile counts in a DWORD, so larger requests are split: 2.5 GiB is read as 1, 1 and 0.5
    // GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), out + done, chunk, &got, nullptr)) {
      Fail(FileErrorKind::kOther, static_cast<int>(::GetLastError()));
      break;
    }
    // Success with no bytes is the end of the file, so a short count alone is no failure.
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool FirmwareFile::IsSameFileAs(const std::string& path) const {
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  if (!IsOpen() || !::GetFileInformationByHandle(AsHandle(handle_), &open)) return false;
  // Asking for no access lets this open succeed even while the exclusive hold is on the same file.
  // Comparing volume serial number and file index then matches other spellings of the path and
  // hard links.
  const HANDLE other = ::CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  const bool known = ::GetFileInformationByHandle(other, &named) != 0;
  ::CloseHandle(other);
  return known && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace velmora
