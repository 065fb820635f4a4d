#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/interrupt_signals.h"

namespace velmora {

namespace {

// The console handler has no argument of its own, so what it reaches is process-wide.
std::atomic<DWORD> g_ctrlType{0};
std::atomic<bool> g_ctrlCame{false};
std::mutex g_callbackMutex;
std::function<void()> g_onStop;

// Runs on a thread of the system's. A closed console ends the process once
// this returns, so it gives the main thread a moment to release the port.
BOOL WINAPI OnConsoleControl(DWORD type) {
  g_ctrlType = type;
  g_ctrlCame = true;
  {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    if (g_onStop) g_onStop();
  }
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) ::Sleep(2000);
  return TRUE;
}

}  // namespace

struct InterruptSignals::Source {};

InterruptSignals::InterruptSignals(std::function<void()> onStop) {
  {
    std::lock_guard<std::mutex> lock(g_callbackMutex);
    g_onStop = std::move(onStop);
  }
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptSignals::~InterruptSignals() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  std::lock_guard<std::mutex> lock(g_callbackMutex);
  g_onStop = nullptr;
}

Interrupt InterruptSignals::Take() const {
  if (!g_ctrlCame.exchange(false)) return {};
  switch (g_ctrlType.load()) {
    case CTRL_C_EVENT: return {130, "interrupted (Ctrl-C)"};
    case CTRL_BREAK_EVENT: return {130, "interrupted (Ctrl-Break)"};
    default: return {129, "stopped (the console closed)"};
  }
}

}  // namespace velmora
