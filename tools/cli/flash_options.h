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
  bool bell = false;          // ring the terminal's bell as boards end
  // --publish: the broker's URL, its CA, a client certificate and the password's file.
  std::string publish, publishCa, publishCert, publishKey, publishPasswordFile;
  // Every setting's value in force and where it came from (velmora-cli config).
  struct InForce {
    std::string key, value, origin;
  };
  std::vector<InForce> inForce;
  std::string configFile;  // the configuration file read, or empty
  std::vector<std::string> portLists;  // the --ports-from files read

  // velmora-cli station's own (set stationCommand before parsing; flash refuses them on its command line).
  bool stationCommand = false;
  std::string listen = "127.0.0.1:8600";
  bool noBrowser = false;
  std::string scanPattern;
  bool requireScan = false;
  int alarmAfter = 3;
  std::vector<std::pair<std::string, std::string>> slots;  // place, name; in order
};

// flash --help, its options taken from the settings table.
std::string FlashUsage();
// station --help.
std::string StationUsage();

// Parses the options (with the environment's and the configuration file's
// settings) and reads --ports-from; the exit code (the usage or the error
// printed) when the run should not go on. needPorts: no port is an error.
ExitNow ParseFlashOptions(const Args& args, FlashOptions& options, bool needPorts = true);

}  // namespace velmora::cli
