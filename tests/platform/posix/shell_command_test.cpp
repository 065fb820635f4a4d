// The command before each attempt through /bin/sh: what it said is kept by
// its end, and a background process it leaves holding its output costs a
// moment, not the whole time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/platform.h"

namespace velmora {
namespace {

TEST(ShellCommandTest, KeepsTheEndOfTheOutputAndWaitsBrieflyForWhatTheShellLeft) {
  const struct {
    const char* command;
    int exitCode;
    bool leftOpen;
    std::string outputEnds;
  } cases[] = {
      // The reason printed last survives 100 kB before it.
      {"head -c 100000 /dev/zero | tr '\\0' x; echo; echo the reason; exit 3", 3, false, "x\nthe reason\n"},
      // The shell exits at once; what it started keeps the output for 15 s.
      {"sleep 15 & echo powered", 0, true, "powered\n"},
      {"sleep 15 & echo powered; exit 5", 5, true, "powered\n"},
      // One that closed its output is no concern.
      {"sleep 15 >/dev/null 2>&1 & echo powered", 0, false, "powered\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::atomic<bool> stop{false};
    const ShellResult run = RunShellCommand(c.command, {}, 10000, stop);
    EXPECT_EQ(run.end, ShellResult::End::kExited);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.outputLeftOpen, c.leftOpen);
    EXPECT_LE(run.output.size(), kMaxShellOutput);
    ASSERT_GE(run.output.size(), c.outputEnds.size());
    EXPECT_EQ(run.output.substr(run.output.size() - c.outputEnds.size()), c.outputEnds);
  }
}

}  // namespace
}  // namespace velmora
