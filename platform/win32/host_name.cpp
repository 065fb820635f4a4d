// This machine's name, for the production record.

#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &length)) return {};
  return Utf8FromWide(std::wstring(name, length));
}

}  // namespace velmora
