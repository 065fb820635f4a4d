/*
 * Rebuilds the names on each rescan and looks the selection up by name, as its index may shift; an
 * empty list also gives 0.
 */
#include "window/port_list.h"

#include <algorithm>

#include "platform/platform.h"

namespace velmora {

PortList::PortList(std::vector<std::string> extraPorts, Scan scan)
    : extraPorts_(std::move(extraPorts)), scan_(std::move(scan)) {}

int PortList::Rescan(const std::string& selected) {
  names_ = scan_ ? scan_(extraPorts_) : BuildPortTable(extraPorts_);
  const auto kept = std::find(names_.begin(), names_.end(), selected);
  return kept != names_.end() ? static_cast<int>(kept - names_.begin()) : 0;
}

}  // namespace velmora
