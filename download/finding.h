#pragma once
// What the doctor reports about a port: one problem and its fix.

#include <string>

namespace velmora {

struct Finding {
  std::string problem;  // one line
  std::string fix;      // commands or a file to write; may span lines
};

}  // namespace velmora
