#pragma once
// Scope-bound owners of GDI and USER resources: every drawing object a
// handler makes is released on every way out of it.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace velmora::ui {

struct GdiObjectDeleter {
  void operator()(void* object) const {
    if (object) ::DeleteObject(static_cast<HGDIOBJ>(object));
  }
};

// A brush, bitmap, region or font deleted when the owner goes away.
template <typename Handle>
using GdiObject = std::unique_ptr<std::remove_pointer_t<Handle>, GdiObjectDeleter>;

// BeginPaint in the constructor, EndPaint in the destructor: the update
// region is validated whatever the handler does in between.
class PaintScope {
 public:
  explicit PaintScope(HWND hwnd) : hwnd_(hwnd) { ::BeginPaint(hwnd_, &paint_); }
  ~PaintScope() { ::EndPaint(hwnd_, &paint_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;

  HDC Hdc() const { return paint_.hdc; }

 private:
  HWND hwnd_;
  PAINTSTRUCT paint_{};
};

// A window's client-area context (GetDC), released with ReleaseDC; the
// object selected into it first is selected back before that.
class WindowDc {
 public:
  explicit WindowDc(HWND hwnd) : hwnd_(hwnd), dc_(::GetDC(hwnd)) {}
  ~WindowDc() {
    if (previous_) ::SelectObject(dc_, previous_);
    if (dc_) ::ReleaseDC(hwnd_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC Hdc() const { return dc_; }
  void Select(HGDIOBJ object) {
    const HGDIOBJ previous = ::SelectObject(dc_, object);
    if (!previous_) previous_ = previous;
  }

 private:
  HWND hwnd_;
  HDC dc_;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace velmora::ui
