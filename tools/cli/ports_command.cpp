// velmora-cli ports: the port table, as the window offers it.

#include <cstdio>

#include "download/port_table.h"
#include "tools/cli/commands.h"
#include "tools/cli/flash_display.h"

namespace velmora::cli {

int RunPorts(const Args& args) {
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) {
    std::fputs("usage: velmora-cli ports [--json]\n\nLists the serial ports present, as the window offers them;\n"
               "--json prints them as one JSON list of {\"port\": PATH} objects.\n",
               args[0] == "--help" ? stdout : stderr);
    return args[0] == "--help" ? kExitOk : kExitUsage;
  }
  const auto table = BuildPortTable();
  if (json) {
    std::string list;
    for (const std::string& name : table) list += (list.empty() ? "" : ",") + ("{\"port\":" + JsonString(name) + "}");
    std::printf("[%s]\n", list.c_str());
    return kExitOk;
  }
  for (const std::string& name : table) std::printf("%s\n", name.c_str());
  if (table.empty()) std::fprintf(stderr, "velmora-cli: no serial ports found\n");
  return kExitOk;
}

}  // namespace velmora::cli
