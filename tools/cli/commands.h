#pragma once
// The subcommands of velmora-cli and the exit codes they share.

#include <optional>
#include <string>
#include <vector>

#include "production/exit_codes.h"

namespace velmora::cli {

using Args = std::vector<std::string>;

// What a step of a command returns: the exit code to end with now, or
// nothing to go on with the next step.
using ExitNow = std::optional<int>;

int RunInspect(const Args& args);
int RunSample(const Args& args);
int RunFlash(const Args& args);
int RunStation(const Args& args);
int RunSimulate(const Args& args);
int RunPorts(const Args& args);
int RunDoctor(const Args& args);
int RunLog(const Args& args);
int RunConfig(const Args& args);
int RunLine(const Args& args);

// Prints "velmora-cli: message" to standard error.
void PrintError(const std::string& message);

}  // namespace velmora::cli
