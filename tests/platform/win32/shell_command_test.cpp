// The command before each attempt through cmd.exe, under wine: the system's
// cmd.exe runs a quoted program path with spaces as written, the command
// inherits no handle but its own, what it leaves holding its output costs
// a moment, and output in the console's code page arrives as UTF-8. hook_probe.exe, built beside this test, plays the program.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

std::filesystem::path Probe() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, length)).parent_path() / L"velmora_hook_probe.exe";
}

ShellResult RunThroughCmd(const std::string& command) {
  const std::atomic<bool> stop{false};
  return RunShellCommand(command, {}, 10000, stop);
}

TEST(Win32ShellCommand, AQuotedProgramPathWithSpacesRunsAsWritten) {
  testing::TempDir temp;
  const std::filesystem::path folder = std::filesystem::path(temp.Path()).make_preferred() / "my tools";
  std::filesystem::create_directories(folder);
  const std::filesystem::path probe = folder / "hook probe.exe";
  std::filesystem::copy_file(Probe(), probe);
  const ShellResult run = RunThroughCmd("\"" + Utf8FromWide(probe.wstring()) + "\" print \"two words\" plain");
  EXPECT_EQ(run.end, ShellResult::End::kExited) << run.error;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "two words\r\nplain\r\n");
}

// A handle this process made inheritable (another board's port, a network
// connection) does not reach the command: written to by its number, it
// stays silent.
TEST(Win32ShellCommand, TheCommandInheritsNoHandleButItsOwn) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  const auto number = std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd));
  const ShellResult run = RunThroughCmd("\"" + Utf8FromWide(Probe().wstring()) + "\" write " + number);
  EXPECT_EQ(run.end, ShellResult::End::kExited) << run.error;
  ::CloseHandle(writeEnd);
  char got[16] = {};
  DWORD count = 0;
  ::ReadFile(readEnd, got, sizeof got, &count, nullptr);
  ::CloseHandle(readEnd);
  EXPECT_EQ(std::string(got, count), "") << "the command wrote to a handle it should not have";
}

// 100 kB of output, faster than it is read, and the reason printed last.
TEST(Win32ShellCommand, KeepsTheEndOfAChattyOutput) {
  testing::TempDir temp;
  const std::filesystem::path chatter = std::filesystem::path(temp.Path()).make_preferred() / "chatter.txt";
  std::vector<std::uint8_t> lines(100002, 'x');
  lines[100000] = '\r';
  lines[100001] = '\n';
  ASSERT_TRUE(samples::WriteFile(chatter.string(), lines));
  const ShellResult run = RunThroughCmd("type \"" + Utf8FromWide(chatter.wstring()) + "\" & echo the reason");
  EXPECT_EQ(run.end, ShellResult::End::kExited) << run.error;
  EXPECT_EQ(run.output.size(), kMaxShellOutput);
  EXPECT_EQ(run.output.substr(run.output.size() - 15), "x\r\nthe reason\r\n");
}

// What the command started in the background and left holding its output
// costs a moment once cmd.exe has exited, not the time-out.
TEST(Win32ShellCommand, WhatTheCommandLeftHoldingItsOutputCostsAMoment) {
  const ShellResult run =
      RunThroughCmd("start \"\" /b \"" + Utf8FromWide(Probe().wstring()) + "\" hold 15000 & echo powered");
  EXPECT_EQ(run.end, ShellResult::End::kExited) << run.error;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.outputLeftOpen);
  EXPECT_EQ(run.output, "powered\r\n");
}

TEST(Win32ShellCommand, OutputThatIsNotUtf8IsReadInTheConsoleCodePage) {
  const struct {
    const char* bytes;
    unsigned codePage;
    bool cutAtFront;
    const char* text;
  } cases[] = {
      {"caf\xc3\xa9", 437, false, "caf\xc3\xa9"},              // UTF-8 already
      {"gr\x81\xe1" "e", 437, false, "gr\xc3\xbc\xc3\x9f" "e"},  // grüße in the OEM code page
      {"gr\x81\xe1" "e", 850, false, "gr\xc3\xbc\xc3\x9f" "e"},
      {"\xa9 reason", 437, true, " reason"},                   // the end of a longer UTF-8 text
      {"\xa9 reason", 437, false, "\xe2\x8c\x90 reason"},       // a whole text in code page 437
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextAsUtf8(c.bytes, c.codePage, c.cutAtFront), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace velmora
