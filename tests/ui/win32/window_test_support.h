#pragma once
// Window tests on the test thread: pumping its messages, running a modal
// dialog with the test's body inside its message loop, answering the modal
// boxes it opens, and rendering a control into a bitmap to read its pixels.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/win32/dialog.h"

namespace velmora::ui::testing {

// Dispatches this thread's messages until condition holds, keyboard input
// for dialog through the dialog manager as a modal loop does. Returns false
// when it still does not after limitMs: a safety net, so that a broken test
// fails instead of hanging.
bool PumpMessagesUntil(const std::function<bool()>& condition, HWND dialog = nullptr, DWORD limitMs = 20000);
// Dispatches the messages queued now.
void DrainMessages(HWND dialog = nullptr);

// Runs dialog modally and body once inside its message loop, as soon as the
// dialog shows. The body ends the dialog (or makes it end); one still open
// after limitMs ends with kNotEnded. Returns what the dialog ended with.
inline constexpr INT_PTR kNotEnded = -2;
INT_PTR RunModal(Dialog& dialog, const std::function<void()>& body, UINT limitMs = 30000);

// A modal box as it opened: a message box, or the about box.
struct BoxSeen {
  std::string caption;
  std::vector<std::string> texts;  // of its child windows, in order
  HWND owner = nullptr;
  bool ownerEnabled = false;
  bool ownerVisible = false;
  HICON icon = nullptr;  // of its icon control
  bool Shows(const std::string& text) const;
};

// While it exists, every owned dialog box that this thread activates is
// recorded and answered with OK; so is a box without owner whose caption is
// ownerlessCaption (the main window itself is a dialog without owner).
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::string ownerlessCaption = {});
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  std::vector<BoxSeen> boxes;

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
  void Answer(HWND box);

  HHOOK hook_;
  std::string ownerlessCaption_;
  std::vector<HWND> answered_;
};

// A 32-bit top-down bitmap in a memory context, read back as colours.
class Bitmap {
 public:
  Bitmap(int width, int height, COLORREF fill);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  HDC Hdc() const { return dc_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  COLORREF At(int x, int y) const;

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
  std::uint32_t* bits_ = nullptr;
};

// A top-level window of a plain class, to host controls under test.
HWND CreateHostWindow(int width, int height);

std::string WindowText(HWND hwnd);

}  // namespace velmora::ui::testing
