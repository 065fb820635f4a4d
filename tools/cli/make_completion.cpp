// velmora-completion TEMPLATE OUT: writes the bash completion, TEMPLATE with
// its @VELMORA_TABLES@ line replaced by the tables made from the settings
// table. Run by the build.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/cli/bash_completion.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmora-completion TEMPLATE OUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  std::string script = text.str();
  const std::string mark = "@VELMORA_TABLES@\n";
  const auto at = script.find(mark);
  if (!in || at == std::string::npos) {
    std::fprintf(stderr, "velmora-completion: %s has no %s line\n", argv[1], "@VELMORA_TABLES@");
    return 1;
  }
  script.replace(at, mark.size(), velmora::cli::BashCompletionTables());
  std::ofstream out(argv[2], std::ios::binary);
  out << script;
  out.close();
  if (!out) {
    std::fprintf(stderr, "velmora-completion: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
