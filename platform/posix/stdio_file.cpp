// fopen for a path in UTF-8: the system takes the bytes as they are.

#include "platform/platform.h"

namespace velmora {

std::FILE* OpenStdioFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace velmora
