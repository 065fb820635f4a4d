// Replaces a file's contents through a temporary file beside it and
// MoveFileEx, or writes into a device such as NUL.

#include <windows.h>

#include <algorithm>

#include "image/system_error.h"
#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

namespace {

// WriteFile may take fewer bytes than offered, so the loop goes on from what was put. A success
// that wrote nothing counts as failure, or the loop would never end; empty input succeeds without
// a write.
bool WriteAll(HANDLE handle, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(handle, bytes.data() + done, chunk, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

// The message names the target even when the temporary file is what failed.
std::string Failure(const std::string& path, DWORD code, const char* after = "") {
  return "cannot write " + path + ": " + SystemErrorText(static_cast<int>(code)) + after;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  // A device such as NUL or CON is written into, never replaced.
  const std::wstring widePath = WideFromUtf8(path);
  // Opened with no access rights, only to learn the type. A target that does not exist yet fails
  // here, counts as no device and is created by the move below.
  const HANDLE probe = ::CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool device = probe != INVALID_HANDLE_VALUE && ::GetFileType(probe) != FILE_TYPE_DISK;
  if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
  if (device) {
    const HANDLE out = ::CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool written = out != INVALID_HANDLE_VALUE && WriteAll(out, bytes);
    // Read before CloseHandle, which could overwrite it.
    const DWORD code = ::GetLastError();
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    if (!written) error = Failure(path, code);
    return written;
  }
  // Beside the target means on the same volume, where the move is a rename; without
  // MOVEFILE_COPY_ALLOWED a move to another volume fails. CREATE_ALWAYS overwrites a temporary
  // file left behind earlier.
  const std::wstring temporary = widePath + L".velmora-new";
  const HANDLE out = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    error = Failure(path, ::GetLastError());
    return false;
  }
  // Flushed before the move, so the target's name does not pass to data still waiting in the
  // cache.
  const bool written = WriteAll(out, bytes) && ::FlushFileBuffers(out);
  const DWORD writeError = ::GetLastError();
  ::CloseHandle(out);
  // The temporary file was opened without sharing, so its handle has to be closed before this
  // move.
  if (!written || !::MoveFileExW(temporary.c_str(), widePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // After a good write the failure is the move's, and its code is still current; otherwise the
    // code saved before CloseHandle counts.
    const DWORD code = written ? ::GetLastError() : writeError;
    ::DeleteFileW(temporary.c_str());
    error = Failure(path, code, " (the old file, if any, is left as it was)");
    return false;
  }
  return true;
}

}  // namespace velmora
