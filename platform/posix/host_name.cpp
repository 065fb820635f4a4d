// This machine's name, for the production record.

#include <unistd.h>

#include "platform/platform.h"

namespace velmora {

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace velmora
