/*
 * Derives the name from the running program's path.
 */
#include "ui/win32/app_name.h"

#include <windows.h>

namespace velmora::ui {

std::string ApplicationName() {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  // A truncated path fills the whole buffer and failure returns 0; both leave the name empty.
  std::string name(path, length < sizeof path ? length : 0);
  const std::size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace velmora::ui
