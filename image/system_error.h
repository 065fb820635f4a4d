#pragma once
// The text of an error number that the platform's file and port calls give
// (errno on POSIX systems, GetLastError on Windows). Each platform defines it.

#include <string>

namespace velmora {

std::string SystemErrorText(int code);

}  // namespace velmora
