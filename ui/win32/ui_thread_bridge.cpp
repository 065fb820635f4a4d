#include "ui/win32/ui_thread_bridge.h"

#include <windows.h>

#include <utility>

namespace velmora::ui {

namespace {

constexpr UINT kRunWork = WM_APP + 1;  // lParam: a std::function<void()>* to run and delete
constexpr char kReceiverClass[] = "VelmoraUiThreadCalls";

using Work = std::function<void()>;

HINSTANCE ThisModule() { return ::GetModuleHandleA(nullptr); }

class MessageQueueBridge final : public ToolkitCallBridge {
 public:
  MessageQueueBridge();
  ~MessageQueueBridge() override;
  void Detach() override;

 private:
  static LRESULT CALLBACK ReceiverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void DropQueuedWork();

  HWND receiver_ = nullptr;  // message-only; destroyed by Detach
};

MessageQueueBridge::MessageQueueBridge() {
  static const ATOM registered = [] {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ReceiverProc;
    windowClass.hInstance = ThisModule();
    windowClass.lpszClassName = kReceiverClass;
    return ::RegisterClassExA(&windowClass);
  }();
  (void)registered;
  receiver_ = ::CreateWindowExA(0, kReceiverClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
  const HWND receiver = receiver_;
  bridge_ = UiCallBridge::Create([receiver](Work work) {
    auto* queued = new Work(std::move(work));
    if (receiver && ::PostMessageA(receiver, kRunWork, 0, reinterpret_cast<LPARAM>(queued))) return true;
    delete queued;  // dropped unrun: the bridge wakes its caller
    return false;
  });
}

MessageQueueBridge::~MessageQueueBridge() {
  if (OnUiThread()) {
    Detach();
  } else {
    bridge_->Detach();  // the window goes with its thread
  }
}

LRESULT CALLBACK MessageQueueBridge::ReceiverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kRunWork) return ::DefWindowProcA(hwnd, message, wParam, lParam);
  const std::unique_ptr<Work> work(reinterpret_cast<Work*>(lParam));
  (*work)();
  return 0;
}

void MessageQueueBridge::Detach() {
  bridge_->Detach();  // waiters wake; from now on nothing is queued
  if (!receiver_) return;
  DropQueuedWork();
  ::DestroyWindow(receiver_);
  receiver_ = nullptr;
}

// Deleting queued work unrun ends the calls still waiting for it.
void MessageQueueBridge::DropQueuedWork() {
  MSG message;
  while (::PeekMessageA(&message, receiver_, kRunWork, kRunWork, PM_REMOVE)) {
    delete reinterpret_cast<Work*>(message.lParam);
  }
}

}  // namespace

std::shared_ptr<ToolkitCallBridge> CreateUiThreadBridge() { return std::make_shared<MessageQueueBridge>(); }

}  // namespace velmora::ui
