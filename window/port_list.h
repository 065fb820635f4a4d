#pragma once
// The port list of a window: the serial ports present plus the ones named
// with --port, scanned again whenever it opens, keeping the selection.

#include <functional>
#include <string>
#include <vector>

namespace velmora {

class PortList {
 public:
  // The scan: the extra paths first, then the ports present (BuildPortTable when empty).
  using Scan = std::function<std::vector<std::string>(const std::vector<std::string>&)>;
  explicit PortList(std::vector<std::string> extraPorts, Scan scan = {});

  // Scans again. Returns the index to select: where the port named selected
  // is now, or 0 when it is gone (or nothing was selected).
  int Rescan(const std::string& selected);
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> extraPorts_;
  Scan scan_;
  std::vector<std::string> names_;
};

}  // namespace velmora
