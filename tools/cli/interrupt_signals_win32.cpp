#include <windows.h>

#include <algorithm>
#include <atomic>

#include "tools/cli/interrupt_signals.h"

namespace velmora::cli {

namespace {

std::atomic<DWORD> g_ctrlType{0};
std::atomic<bool> g_ctrlCame{false};
HANDLE g_ctrlEvent = nullptr;

// Runs on a thread of the system's. A closed console ends the process once
// this returns, so it gives the main thread a moment to release the port.
BOOL WINAPI OnConsoleControl(DWORD type) {
  g_ctrlType = type;
  g_ctrlCame = true;
  ::SetEvent(g_ctrlEvent);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(2000);
  return TRUE;
}

}  // namespace

// The handler has no argument of its own, so what it sets is process-wide.
struct InterruptSignals::Source {};

InterruptSignals::InterruptSignals() {
  g_ctrlEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptSignals::~InterruptSignals() { ::SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

std::intptr_t InterruptSignals::WaitHandle() const { return reinterpret_cast<std::intptr_t>(g_ctrlEvent); }

Interrupt InterruptSignals::Take() const {
  if (!g_ctrlCame.exchange(false)) return {};
  ::ResetEvent(g_ctrlEvent);
  switch (g_ctrlType.load()) {
    case CTRL_C_EVENT: return {130, "interrupted (Ctrl-C)"};
    case CTRL_BREAK_EVENT: return {130, "interrupted (Ctrl-Break)"};
    default: return {129, "stopped (the console closed)"};
  }
}

Wakeup::Wakeup() : handle_(reinterpret_cast<std::intptr_t>(::CreateEventA(nullptr, FALSE, FALSE, nullptr))) {}

Wakeup::~Wakeup() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void Wakeup::Raise() { ::SetEvent(reinterpret_cast<HANDLE>(handle_)); }

void WaitForWakeupOrInterrupt(const Wakeup& wake, const InterruptSignals& stop, std::chrono::milliseconds timeout) {
  const HANDLE handles[2] = {reinterpret_cast<HANDLE>(wake.WaitHandle()), reinterpret_cast<HANDLE>(stop.WaitHandle())};
  const DWORD limit = timeout.count() < 0 ? INFINITE : static_cast<DWORD>(std::min<long long>(timeout.count(), 86400000));
  ::WaitForMultipleObjects(2, handles, FALSE, limit);
}

}  // namespace velmora::cli
