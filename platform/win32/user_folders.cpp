// Where this user's settings live: %APPDATA%\Velmora.

#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

std::string UserConfigFile() {
  const wchar_t* appData = ::_wgetenv(L"APPDATA");
  // An unset or empty APPDATA gives an empty result, not a path that would start at the current
  // drive's root.
  if (!appData || !*appData) return {};
  return Utf8FromWide(appData) + "\\Velmora\\velmora.toml";
}

std::string UserConfigFileHint() { return "%APPDATA%\\Velmora\\velmora.toml"; }

}  // namespace velmora
