/*
 * Resolves what a person typed for a port into one path, or into an error that lists the
 * candidates. ResolvePortPattern tries the most literal readings first: a network name, then a
 * listed path or COM name, and only then USB ids, by-id names and serial numbers. A pattern that
 * matches nothing may still be used as a path. The helpers above it bring spellings to a common
 * form, so that plain string comparison is enough.
 */
#include "download/port_info.h"

#include <algorithm>
#include <cctype>

#include "download/port_factory.h"
#include "platform/platform.h"

namespace velmora {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The fields of "usb:VID:PID[:SERIAL]", or false when text is not one.
bool SplitUsbPattern(const std::string& text, std::string& vid, std::string& pid, std::string& serial) {
  // The output strings may be filled even when the result is false, so they count only after true.
  // Text shorter than four characters simply fails this comparison.
  if (Lower(text.substr(0, 4)) != "usb:") return false;
  const std::string rest = text.substr(4);
  const auto first = rest.find(':');
  if (first == std::string::npos) return false;
  vid = Lower(rest.substr(0, first));
  const auto second = rest.find(':', first + 1);
  // For "0403:6001:A5" the colons are at 4 and 9, so the product id is the 9 - 4 - 1 = 4
  // characters "6001".
  pid = Lower(rest.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  // Keeps its case, and any further colons belong to it. A trailing colon with nothing after it
  // gives an empty serial, which matches like none at all.
  serial = second == std::string::npos ? std::string() : rest.substr(second + 1);
  const auto hex4 = [](const std::string& s) {
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
  };
  return hex4(vid) && hex4(pid);
}

// "COM7", "com7" or "\\.\COM7": a Windows COM port in any of its spellings
// (the names are without case there), as "COM7"; empty when text is none.
std::string ComPortName(const std::string& text) {
  const std::string name = text.rfind("\\\\.\\", 0) == 0 ? text.substr(4) : text;
  // Four characters is the least, "COM" and one digit. The digits are kept as text, so "COM07" and
  // "COM7" stay different.
  if (name.size() < 4 || Lower(name.substr(0, 3)) != "com" ||
      !std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return {};
  }
  return "COM" + name.substr(3);
}

std::string Candidates(const std::vector<PortInfo>& ports) {
  if (ports.empty()) return "no serial ports are present";
  std::string list;
  for (const PortInfo& port : ports) list += (list.empty() ? "" : "; ") + port.path + " (" + port.Label() + ")";
  return list;
}

}  // namespace

std::string PortInfo::Label() const {
  std::string label = name.empty() ? path : name;
  if (!description.empty()) label += " \u2014 " + description;
  if (!serial.empty()) label += " (" + serial + ")";
  return label;
}

std::vector<PortInfo> DescribePorts(const std::vector<std::string>& extraPaths) {
  return DescribePortPaths(BuildPortTable(extraPaths));
}

// Exactly one of path and error is filled for a non-empty pattern.
PortPattern ResolvePortPattern(const std::string& pattern, const std::vector<PortInfo>& ports) {
  if (IsNetworkPortName(pattern)) return {pattern, {}};
  const std::string com = ComPortName(pattern);
  // A listed path wins over ids and serial numbers, so a port can be named even when its adapter
  // shares them with another. A COM match returns the table's spelling instead of the one typed.
  for (const PortInfo& port : ports) {
    if (port.path == pattern) return {pattern, {}};
    if (!com.empty() && ComPortName(port.path) == com) return {port.path, {}};
  }
  // Points into ports, which must stay unchanged until the end of the call.
  std::vector<const PortInfo*> matches;
  std::string vid, pid, serial;
  const bool usb = SplitUsbPattern(pattern, vid, pid, serial);
  for (const PortInfo& port : ports) {
    // The ids were lowered by SplitUsbPattern and are lower case in the table, while the serial is
    // compared with case. The checks for empty fields keep an empty pattern from matching ports
    // whose by-id name or serial is unknown.
    const bool match =
        usb ? port.vid == vid && port.pid == pid && (serial.empty() || port.serial == serial)
            : (!port.byId.empty() && (port.byId == pattern || BaseName(port.byId) == pattern)) ||
                  (!port.serial.empty() && port.serial == pattern);
    if (match) matches.push_back(&port);
  }
  if (matches.size() == 1) return {matches[0]->path, {}};
  if (matches.empty()) {
    // A path that the table does not list (a pseudo-terminal, a device the
    // scan skips, a COM port) is used as named.
    const bool pathLike = !pattern.empty() && (pattern[0] == '/' || pattern[0] == '\\' || pattern[0] == '.');
    // Reached only when no port matched, so "com12" is passed on as "COM12" even though the table
    // lacks it.
    if (!com.empty()) return {com, {}};
    // A well-formed usb pattern is never taken for a path: when the adapter is absent, the person
    // gets the list of ports instead.
    if (!usb && (pathLike || PathExists(pattern))) return {pattern, {}};
    return {{}, "no port matches '" + pattern + "' (as a path, by-id name, usb:VID:PID[:SERIAL] or serial " +
                    "number); the ports present: " + Candidates(ports)};
  }
  // Two adapters with the same VID:PID end here when no serial was given; only the matching ports
  // are listed, so the person can pick one by its path.
  std::vector<PortInfo> several;
  for (const PortInfo* port : matches) several.push_back(*port);
  return {{}, "'" + pattern + "' matches " + std::to_string(matches.size()) +
                  " ports, name one of them: " + Candidates(several)};
}

}  // namespace velmora
