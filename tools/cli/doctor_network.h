#pragma once
// The doctor on a network port name (rfc2217://HOST:PORT, tcp://HOST:PORT):
// malformed, a host that cannot be found, or a server that does not accept a
// connection within connectMilliseconds (plus a little for the name). None:
// it accepted.

#include <string>
#include <vector>

#include "download/finding.h"

namespace velmora::cli {

std::vector<Finding> CheckNetworkPort(const std::string& name, int connectMilliseconds);

}  // namespace velmora::cli
