// fopen for a path in UTF-8: the narrow fopen would take it in the ANSI code
// page, so the path goes through the wide one.

#include <cstdio>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return ::_wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

}  // namespace velmora
