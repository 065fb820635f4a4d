#include "ui/win32/percent_progress_ctrl.h"

#include <climits>
#include <utility>

#include "ui/win32/buffered_paint_dc.h"
#include "ui/win32/gdi_scope.h"
#include "ui/win32/percent_progress_accessible.h"
#include "window/progress_math.h"

namespace velmora::ui {

namespace {

constexpr UINT kTextFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

bool IsLeadByte(unsigned char byte) { return ::IsDBCSLeadByte(byte) != FALSE; }

// A solid rectangle: the background colour under an opaque text output of no
// characters. An empty or inverted part draws nothing.
void FillSolidRect(HDC dc, const RECT& rect, COLORREF colour) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  ::SetBkColor(dc, colour);
  ::ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

// Draws text centred in bounds, only inside part. Clip regions are in device
// units, and the buffered context's origin sits at area's top-left corner.
void DrawTextInPart(HDC dc, const std::string& text, const RECT& bounds, const RECT& part, const RECT& area,
                    COLORREF colour) {
  const bool empty = part.right <= part.left || part.bottom <= part.top;
  const GdiObject<HRGN> clip(empty ? ::CreateRectRgn(0, 0, 0, 0)
                                   : ::CreateRectRgn(part.left - area.left, part.top - area.top,
                                                     part.right - area.left, part.bottom - area.top));
  ::SelectClipRgn(dc, clip.get());  // the context keeps its own copy
  ::SetTextColor(dc, colour);
  RECT where = bounds;
  ::DrawTextA(dc, text.data(), static_cast<int>(text.size()), &where, kTextFormat);
}

// The window background colour (that of edit fields), read once.
BarColour WindowBackground() {
  const COLORREF colour = ::GetSysColor(COLOR_WINDOW);
  return BarColour{GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

}  // namespace

COLORREF ToColorRef(const BarColour& colour) { return RGB(colour.red, colour.green, colour.blue); }

CPercentProgressCtrl::CPercentProgressCtrl() : PercentBarState(WindowBackground()) {}

CPercentProgressCtrl::~CPercentProgressCtrl() { Unsubclass(); }

bool CPercentProgressCtrl::SubclassWindow(HWND hwnd, std::shared_ptr<ToolkitCallBridge> bridge) {
  Unsubclass();
  if (!::IsWindow(hwnd)) return false;
  m_bridge = std::move(bridge);
  m_pfnSuper = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
  ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
  m_hWnd = hwnd;
  RECT client{};
  ::GetClientRect(hwnd, &client);
  Bind(client.right - client.left);
  return true;
}

// Gives the window its own procedure back (the window goes, or the object).
void CPercentProgressCtrl::Unsubclass() {
  const HWND hwnd = m_hWnd.exchange(nullptr);
  if (!hwnd) return;
  Unbind();
  ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  if (m_pAccessible) {
    m_pAccessible->Detach();
    m_pAccessible->Release();
    m_pAccessible = nullptr;
  }
}

// Erase and paint have run when this returns, or the bridge let the caller
// go (the window is going away, or a stop is waiting for this caller). It
// uses only the window handle and window-system calls, so it is safe on a
// thread that does not own the window.
void CPercentProgressCtrl::RedrawNow() {
  const HWND hwnd = m_hWnd;
  const auto redraw = [hwnd] { ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW); };
  if (m_bridge) {
    m_bridge->Call(redraw);
  } else {
    redraw();
  }
  NotifyValueChanged();  // any thread may raise it
}

void CPercentProgressCtrl::NotifyValueChanged() const {
  if (const HWND hwnd = m_hWnd) ::NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF);
}

void CPercentProgressCtrl::Announce(const std::string& text) {
  m_strAnnouncement = text;
  const HWND hwnd = m_hWnd;
  if (!hwnd) return;
  ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF);
  ::NotifyWinEvent(EVENT_SYSTEM_ALERT, hwnd, OBJID_CLIENT, CHILDID_SELF);
}

LRESULT CALLBACK CPercentProgressCtrl::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CPercentProgressCtrl*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return ::DefWindowProcA(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    const WNDPROC super = self->m_pfnSuper;
    self->Unsubclass();
    return ::CallWindowProcA(super, hwnd, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

// The native control's handling.
LRESULT CPercentProgressCtrl::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
}

LRESULT CPercentProgressCtrl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_PRINTCLIENT:
      OnPrintClient(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_SIZE: {
      const LRESULT result = Default(message, wParam, lParam);
      OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
      return result;
    }
    case WM_SETTEXT: {
      const LRESULT result = Default(message, wParam, lParam);
      OnSetText(reinterpret_cast<const char*>(lParam));
      return result;
    }
    case WM_GETTEXT:
      return OnGetText(wParam, reinterpret_cast<char*>(lParam));
    case WM_GETOBJECT:
      return OnGetObject(wParam, lParam);
    default:
      return Default(message, wParam, lParam);
  }
}

// The paint covers the whole repainted area: nothing to erase.
BOOL CPercentProgressCtrl::OnEraseBkgnd(HDC /*dc*/) { return TRUE; }

void CPercentProgressCtrl::OnSize(UINT /*type*/, int cx, int /*cy*/) { OnClientResized(cx); }

// After the default handling: a new text is stored and shown; the same text changes nothing.
void CPercentProgressCtrl::OnSetText(const char* text) {
  if (!StoreText(text)) return;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  NotifyValueChanged();
}

// The client area is the bar's own accessible object; every other object
// (the window, its frame) is the native control's.
LRESULT CPercentProgressCtrl::OnGetObject(WPARAM flags, LPARAM objectId) {
  if (static_cast<LONG>(objectId) != OBJID_CLIENT) return Default(WM_GETOBJECT, flags, objectId);
  if (!m_pAccessible) m_pAccessible = PercentProgressAccessible::Create(m_hWnd, this);
  if (!m_pAccessible) return Default(WM_GETOBJECT, flags, objectId);
  // __uuidof, not IID_IAccessible: see percent_progress_accessible.cpp.
  return ::LresultFromObject(__uuidof(IAccessible), flags, m_pAccessible);
}

LRESULT CPercentProgressCtrl::OnGetText(WPARAM size, char* buffer) {
  const int bytes = size > static_cast<WPARAM>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  return CopyWindowText(Text(), buffer, bytes, IsLeadByte);
}

void CPercentProgressCtrl::OnPaint() {
  ++m_nPaintCount;
  const std::optional<BarFrame> frame = Frame();
  PaintScope paint(m_hWnd);
  if (!frame) return;  // the paint only validates
  Paint(paint.Hdc(), *frame);
}

// The same drawing into a context the caller gives (printing, tests).
void CPercentProgressCtrl::OnPrintClient(HDC dc) {
  if (const std::optional<BarFrame> frame = Frame()) Paint(dc, *frame);
}

void CPercentProgressCtrl::Paint(HDC target, const BarFrame& frame) {
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  CBufferedPaintDC dc(target);
  m_rcLastPaint = dc.Area();
  const HDC hdc = dc.GetSafeHdc();
  const RECT done{r.left, r.top, r.left + frame.DoneWidth(r.right - r.left), r.bottom};
  const RECT remaining{done.right, r.top, r.right, r.bottom};
  FillSolidRect(hdc, done, ToColorRef(DoneColour()));
  FillSolidRect(hdc, remaining, ToColorRef(RemainingColour()));
  ::SetBkMode(hdc, TRANSPARENT);
  DrawTextInPart(hdc, frame.text, r, done, dc.Area(), ToColorRef(TextOnDoneColour()));
  DrawTextInPart(hdc, frame.text, r, remaining, dc.Area(), ToColorRef(TextOnRemainingColour()));
}  // the off-screen bitmap reaches the target here, in one copy

}  // namespace velmora::ui
