#pragma once
// The command line of velmora-cli flash.

#include <string>
#include <vector>

#include "tools/cli/commands.h"

namespace velmora::cli {

struct FlashOptions {
  std::vector<std::string> ports;  // in the order given, each once
  std::string file = "qor.bin";
  double timeoutSeconds = 0;  // 0: no time-out
  int retries = 0;
  bool allPorts = false;  // --all: every port of the port table
  bool wait = false;      // a named port that does not exist yet is waited for
  bool station = false;   // flash every board as it appears, until stopped
  bool json = false;
  bool verbose = false;
  std::string log;  // --log: the production record's file
  std::string stationName, operatorName, label;
  std::string beforeEach;     // a command run before every attempt
  double hookSeconds = 30;
};

extern const char kFlashUsage[];

// Parses the options and reads --ports-from; the exit code (the usage or the
// error printed) when the run should not go on.
ExitNow ParseFlashOptions(const Args& args, FlashOptions& options);

}  // namespace velmora::cli
