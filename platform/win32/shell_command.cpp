// A shell command on Windows: cmd /c in a job object (so that a time-out or
// a stop ends everything it started), its output through one pipe read on
// the side, waited for a tenth of a second at a time.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

namespace {

// This process's environment with the extra variables set, as
// CreateProcessW wants it: NAME=VALUE strings, each ended, then one more end.
std::wstring EnvironmentBlock(const ShellEnvironment& extra) {
  std::wstring block;
  wchar_t* current = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = current; entry && *entry; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& variable) {
      const std::wstring name = WideFromUtf8(variable.first) + L"=";
      return _wcsnicmp(text.c_str(), name.c_str(), name.size()) == 0;
    });
    if (!replaced) block += text + L'\0';
  }
  if (current) ::FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : extra) block += WideFromUtf8(name + "=" + value) + L'\0';
  return block + L'\0';
}

}  // namespace

ShellResult RunShellCommand(const std::string& command, const ShellEnvironment& environment, int timeoutMilliseconds,
                            const std::atomic<bool>& stop) {
  ShellResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    result.error = "cannot make a pipe: " + SystemErrorText(static_cast<int>(::GetLastError()));
    return result;
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION process{};
  std::wstring line = L"cmd /c " + WideFromUtf8(command);
  std::wstring block = EnvironmentBlock(environment);
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, block.data(),
                                        nullptr, &startup, &process);
  ::CloseHandle(writeEnd);
  if (!started) {
    result.error = "cannot start cmd: " + SystemErrorText(static_cast<int>(::GetLastError()));
    ::CloseHandle(readEnd);
    if (job) ::CloseHandle(job);
    return result;
  }
  if (job) ::AssignProcessToJobObject(job, process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  // The output is read on the side: a full pipe would otherwise stop the command.
  std::thread reader([&] {
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      const std::size_t room = kMaxShellOutput - std::min(kMaxShellOutput, result.output.size());
      result.output.append(chunk, std::min<std::size_t>(got, room));
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (::WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
    if (stop || std::chrono::steady_clock::now() >= deadline) {
      result.end = stop ? ShellResult::End::kStopped : ShellResult::End::kTimedOut;
      if (job) ::TerminateJobObject(job, 1);
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, INFINITE);
      break;
    }
  }
  // What the command left running would keep the pipe open: the job ends it too.
  if (job) {
    ::TerminateJobObject(job, 1);
    ::CloseHandle(job);
  }
  reader.join();
  ::CloseHandle(readEnd);
  if (result.end == ShellResult::End::kNotStarted) {
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    result.end = ShellResult::End::kExited;
    result.exitCode = static_cast<int>(code);
  }
  ::CloseHandle(process.hProcess);
  return result;
}

}  // namespace velmora
