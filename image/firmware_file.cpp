/*
 * Holds the platform-independent part of the firmware file: closing on destruction, recording a
 * failure and wording it for the user.
 */
#include "image/firmware_file.h"

#include "image/system_error.h"

namespace velmora {

// The operations that touch the file are each platform's; these are not.
FirmwareFile::~FirmwareFile() { Close(); }

// Copies path_ into the error, so path_ must be set before the call. The constant false lets a
// caller fail and return in one statement.
bool FirmwareFile::Fail(FileErrorKind kind, int code) {
  lastError_ = FileError{kind, code, path_};
  return false;
}

std::string FileError::Describe() const {
  const std::string where = "cannot open " + path + ": ";
  switch (kind) {
    case FileErrorKind::kNone: return {};
    case FileErrorKind::kNotFound: return where + SystemErrorText(code) + " (run from the folder that holds it, or name it)";
    case FileErrorKind::kPermissionDenied: return where + SystemErrorText(code) + " (check the file's permissions)";
    case FileErrorKind::kFolder: return where + "it is a folder, not a file";
    case FileErrorKind::kNotRegular:
      return where + "not a regular file (a FIFO or device cannot be a firmware file)";
    case FileErrorKind::kInUse: return where + "another program holds it open";
    case FileErrorKind::kOther: return where + SystemErrorText(code);
  }
  // Reached only if kind holds a value outside the enumerators, as each case returns.
  return where + SystemErrorText(code);
}

}  // namespace velmora
