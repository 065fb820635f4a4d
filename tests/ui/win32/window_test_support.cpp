/*
 * Drives real windows from the test thread by timers, a hook and a message pump, and reads back
 * what they draw. RunModal leaves two timers for the dialog's own modal loop to dispatch: one runs
 * the test's body, the other ends an overdue dialog. BoxAnswerer hooks window activation, so boxes
 * opened within that loop are recorded and answered there too. The callbacks take no context
 * argument and find their state through thread-local pointers, which are set before the loop
 * starts and cleared afterwards.
 */
#include "tests/ui/win32/window_test_support.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmora::ui::testing {

namespace {

struct ModalRun {
  Dialog* dialog;
  const std::function<void()>* body;
};
thread_local ModalRun* g_run = nullptr;

// Fires until the dialog shows, then runs the body once.
void CALLBACK RunBodyOnceShown(HWND, UINT, UINT_PTR id, DWORD) {
  if (!g_run || !g_run->dialog->m_hWnd || !::IsWindowVisible(g_run->dialog->m_hWnd)) return;
  ::KillTimer(nullptr, id);
  // Cleared before the body runs: the body may pump messages itself, and a timer message still
  // queued must not start it again. The ModalRun stays valid because it lives in RunModal's frame.
  const ModalRun* run = std::exchange(g_run, nullptr);
  (*run->body)();
}

thread_local Dialog* g_overdue = nullptr;

void CALLBACK EndOverdueDialog(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  if (g_overdue && g_overdue->m_hWnd) ::EndDialog(g_overdue->m_hWnd, kNotEnded);
}

thread_local BoxAnswerer* g_answerer = nullptr;

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

bool PumpMessagesUntil(const std::function<bool()>& condition, HWND dialog, DWORD limitMs) {
  const ULONGLONG end = ::GetTickCount64() + limitMs;
  while (!condition()) {
    // The wait below lasts at most 5 ms, so a condition that changes without any message is still
    // noticed.
    if (::GetTickCount64() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    DrainMessages(dialog);
  }
  return true;
}

void DrainMessages(HWND dialog) {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    // IsDialogMessage has already processed what it accepts; dispatching that again would handle
    // the key twice.
    if (dialog && ::IsDialogMessageA(dialog, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

INT_PTR RunModal(Dialog& dialog, const std::function<void()>& body, UINT limitMs) {
  ModalRun run{&dialog, &body};
  g_run = &run;
  g_overdue = &dialog;
  // Without a window, SetTimer ignores the id passed and returns a new one, which KillTimer needs.
  const UINT_PTR start = ::SetTimer(nullptr, 0, 0, RunBodyOnceShown);
  const UINT_PTR overdue = ::SetTimer(nullptr, 0, limitMs, EndOverdueDialog);
  const INT_PTR result = dialog.DoModal();
  ::KillTimer(nullptr, start);
  ::KillTimer(nullptr, overdue);
  // Still set if the dialog ended before it was shown; it would then point into a frame that is
  // gone.
  g_run = nullptr;
  g_overdue = nullptr;
  return result;
}

bool BoxSeen::Shows(const std::string& text) const {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

BoxAnswerer::BoxAnswerer(std::string ownerlessCaption)
    : hook_(::SetWindowsHookExA(WH_CBT, Hook, nullptr, ::GetCurrentThreadId())),
      ownerlessCaption_(std::move(ownerlessCaption)) {
  g_answerer = this;
}

BoxAnswerer::~BoxAnswerer() {
  g_answerer = nullptr;
  if (hook_) ::UnhookWindowsHookEx(hook_);
}

LRESULT CALLBACK BoxAnswerer::Hook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && g_answerer) g_answerer->Answer(reinterpret_cast<HWND>(wParam));
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void BoxAnswerer::Answer(HWND box) {
  char windowClass[16] = {};
  ::GetClassNameA(box, windowClass, sizeof windowClass);
  const HWND owner = ::GetWindow(box, GW_OWNER);
  if (std::strcmp(windowClass, "#32770") != 0) return;
  // With no ownerlessCaption_ given, a box without owner is left alone.
  if (!owner && (ownerlessCaption_.empty() || WindowText(box) != ownerlessCaption_)) return;
  // A box can be activated more than once; only the first time counts.
  if (std::find(answered_.begin(), answered_.end(), box) != answered_.end()) return;
  answered_.push_back(box);
  BoxSeen seen;
  seen.caption = WindowText(box);
  seen.owner = owner;
  seen.ownerEnabled = owner && ::IsWindowEnabled(owner) != FALSE;
  seen.ownerVisible = owner && ::IsWindowVisible(owner) != FALSE;
  for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    seen.texts.push_back(WindowText(child));
    char childClass[16] = {};
    ::GetClassNameA(child, childClass, sizeof childClass);
    const LONG_PTR style = ::GetWindowLongPtrA(child, GWL_STYLE);
    // The low bits of the style hold one type number, not separate flags, so they are masked and
    // compared whole: 0x50000003 gives 3, SS_ICON.
    if (_stricmp(childClass, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
      seen.icon = reinterpret_cast<HICON>(::SendMessageA(child, STM_GETICON, 0, 0));
    }
  }
  // Recorded before OK is posted; posting lets the activation finish first, and the box's own loop
  // then takes the answer.
  boxes.push_back(std::move(seen));
  ::PostMessageA(box, WM_COMMAND, IDOK, 0);
}

Bitmap::Bitmap(int width, int height, COLORREF fill) : width_(width), height_(height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  dc_ = ::CreateCompatibleDC(nullptr);
  bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bits_ = static_cast<std::uint32_t*>(bits);
  previous_ = ::SelectObject(dc_, bitmap_);
  // COLORREF keeps red in the low byte, the bitmap blue: RGB(255, 128, 0) is 0x0080FF there and
  // 0xFF8000 here.
  const std::uint32_t pixel = GetRValue(fill) << 16 | GetGValue(fill) << 8 | GetBValue(fill);
  std::fill(bits_, bits_ + static_cast<std::size_t>(width) * height, pixel);
}

// A bitmap cannot be deleted while selected into a context, so the previous one goes back first.
Bitmap::~Bitmap() {
  ::SelectObject(dc_, previous_);
  ::DeleteObject(bitmap_);
  ::DeleteDC(dc_);
}

COLORREF Bitmap::At(int x, int y) const {
  ::GdiFlush();
  // Rows of 32-bit pixels have no padding: at width 10, (3, 2) is index 23.
  const std::uint32_t pixel = bits_[static_cast<std::size_t>(y) * width_ + x];
  return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

HWND CreateHostWindow(int width, int height) {
  // The static initialiser registers the class on the first call only.
  static const ATOM registered = [] {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "VelmoraTestHost";
    return ::RegisterClassExA(&windowClass);
  }();
  (void)registered;
  return ::CreateWindowExA(0, "VelmoraTestHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                           nullptr, ::GetModuleHandleA(nullptr), nullptr);
}

std::string WindowText(HWND hwnd) {
  // Longer text is cut to 511 characters.
  char text[512] = {};
  ::GetWindowTextA(hwnd, text, sizeof text);
  return text;
}

}  // namespace velmora::ui::testing
