// A shell command on Windows: the system's own cmd.exe, started by its full
// path (never a cmd.exe that sits in the current folder), as cmd /s /c "..."
// so that the command runs exactly as written, in a job object (so that a
// time-out or a stop ends everything it started). It inherits its own pipe
// and NUL and no other handle of this process (another board's port, a
// network connection). Its output is read as it comes, a twentieth of a
// second at a time, and turned into UTF-8 from the console's code page
// when it is not UTF-8 already.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

namespace {

// A kernel handle closed with its owner.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE* Out() { return &handle_; }
  void Reset() {
    if (handle_) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::string LastErrorText() { return SystemErrorText(static_cast<int>(::GetLastError())); }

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

// %SystemRoot%\System32\cmd.exe. Named without a path, CreateProcess would
// look in this program's folder and the current one first.
std::wstring SystemShell() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + L"\\cmd.exe";
}

// The handles the command may inherit, for CreateProcess: those listed, no other.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Reads what the pipe holds now (a pipe's worth at most, so that a command
// that never stops writing still lets the time and the stop be looked at),
// without waiting; false once every writer has closed it.
bool ReadAvailable(HANDLE pipe, std::string& kept, bool& cut) {
  for (int chunks = 0; chunks < 16; ++chunks) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char chunk[4096];
    DWORD got = 0;
    if (!::ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr)) return false;
    cut = cut || kept.size() + got > kMaxShellOutput;
    KeepOutputTail(kept, chunk, got);
  }
  return true;
}

// How often the output, the stop and the time are looked at.
constexpr DWORD kLookEvery = 50;

}  // namespace

ShellResult RunShellCommand(const std::string& command, const ShellEnvironment& environment, int timeoutMilliseconds,
                            const std::atomic<bool>& stop) {
  ShellResult result;
  const std::wstring shell = SystemShell();
  if (shell.empty()) {
    result.error = "cannot find the system folder (for cmd.exe): " + LastErrorText();
    return result;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle readEnd, writeEnd;
  // A pipe that holds a burst of output while the loop below sleeps.
  if (!::CreatePipe(readEnd.Out(), writeEnd.Out(), &inherit, 64 * 1024)) {
    result.error = "cannot make a pipe: " + LastErrorText();
    return result;
  }
  ::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
  OwnedHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  0, nullptr));
  std::vector<HANDLE> handles = {writeEnd.Get()};
  if (input.Get()) handles.push_back(input.Get());
  const InheritOnly inherited(handles);
  if (!inherited.List()) {
    result.error = "cannot limit what cmd.exe inherits: " + LastErrorText();
    return result;
  }
  const OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdOutput = writeEnd.Get();
  startup.StartupInfo.hStdError = writeEnd.Get();
  startup.StartupInfo.hStdInput = input.Get();
  startup.lpAttributeList = inherited.List();
  PROCESS_INFORMATION process{};
  // /s: cmd takes what is between the outer quotes as it stands, so a
  // quoted program path with spaces (and quoted arguments) runs as written.
  std::wstring line = L"cmd /s /c \"" + WideFromUtf8(command) + L"\"";
  std::wstring block = EnvironmentBlock(environment);
  const BOOL started = ::CreateProcessW(
      shell.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, block.data(),
      nullptr, &startup.StartupInfo, &process);
  const DWORD startError = ::GetLastError();
  writeEnd.Reset();
  input.Reset();
  if (!started) {
    result.error = "cannot start " + Utf8FromWide(shell) + ": " + SystemErrorText(static_cast<int>(startError));
    return result;
  }
  const OwnedHandle processHandle(process.hProcess);
  if (job.Get()) ::AssignProcessToJobObject(job.Get(), process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  Clock::time_point outputGraceEnds{};  // set once the shell has exited
  std::string output;
  bool open = true, exited = false, cut = false;
  for (;;) {
    if (open) open = ReadAvailable(readEnd.Get(), output, cut);
    const auto now = Clock::now();
    if (!exited && ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      exited = true;
      outputGraceEnds = now + kShellOutputGrace;
      continue;  // what it wrote last is read before the output is looked at
    }
    if (stop || (!exited && now >= deadline)) {
      result.end = stop ? ShellResult::End::kStopped : ShellResult::End::kTimedOut;
      break;
    }
    if (exited && !open) break;
    // The shell is gone but its output is still open: something it started holds it.
    if (exited && now >= outputGraceEnds) {
      result.outputLeftOpen = true;
      break;
    }
    // A pipe cannot be waited for: the loop looks again after a moment, or at once when the shell exits.
    if (exited) ::Sleep(kLookEvery);
    else ::WaitForSingleObject(process.hProcess, kLookEvery);
  }
  // What the command left running ends with its job: no hook outlives its attempt here.
  if (job.Get()) ::TerminateJobObject(job.Get(), 1);
  if (!exited) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  result.output = TextAsUtf8(output, ConsoleCodePage(), cut);
  if (result.end == ShellResult::End::kNotStarted) {
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    result.end = ShellResult::End::kExited;
    result.exitCode = static_cast<int>(code);
  }
  return result;
}

}  // namespace velmora
