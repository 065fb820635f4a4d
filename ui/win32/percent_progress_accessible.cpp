/*
 * Answers accessibility clients about the progress bar, partly from the live control and partly by
 * forwarding to the system's standard object for the same window. Questions about the bar itself
 * pass through Check first, and text answers then go through Answer and ToBstr. The forwarded
 * calls at the end skip Check, so they still reach the standard object after Detach. Reference
 * counting decides the lifetime: the control detaches and then releases its own reference, while a
 * client's reference keeps the object alive.
 */
#include "ui/win32/percent_progress_accessible.h"

#include <string>

#include "ui/win32/percent_progress_ctrl.h"
#include "window/accessible_text.h"

namespace velmora::ui {

// Interface IDs by __uuidof: with mingw-w64, IID_IAccessible can resolve to
// oleacc.dll's import stub instead of the GUID.

namespace {

// The bar's texts are in the system's 8-bit code page, as its window text is.
BSTR ToBstr(const std::string& text) {
  // A null BSTR counts as an empty string in COM, and MultiByteToWideChar reports a zero length as
  // an error.
  if (text.empty()) return nullptr;
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // The length excludes the terminator, which SysAllocStringLen adds itself: "42%" measures 3 and
  // gets room for 4 wide characters.
  BSTR result = ::SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (result) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result, length);
  return result;
}

// A text answer: S_FALSE with a null string when there is none.
HRESULT Answer(const std::string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = ToBstr(text);
  // Tested before the pointer, because ToBstr returns null both for empty text and for a failed
  // allocation; only the second is an error.
  if (text.empty()) return S_FALSE;
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

PercentProgressAccessible* PercentProgressAccessible::Create(HWND hwnd, CPercentProgressCtrl* bar) {
  IAccessible* standard = nullptr;
  const HRESULT made =
      ::CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&standard));
  if (FAILED(made) || !standard) return nullptr;
  // The standard object's reference passes to the new object, whose destructor releases it.
  return new PercentProgressAccessible(hwnd, bar, standard);
}

PercentProgressAccessible::PercentProgressAccessible(HWND hwnd, CPercentProgressCtrl* bar, IAccessible* standard)
    : m_hWnd(hwnd), m_pBar(bar), m_pStandard(standard) {}

PercentProgressAccessible::~PercentProgressAccessible() { m_pStandard->Release(); }

// Only the link to the bar is cut; m_pStandard stays valid until the last reference goes.
void PercentProgressAccessible::Detach() { m_pBar = nullptr; }

// Detachment is tested first, so a detached object reports that even for a bad child. While
// attached, VT_I4 with 0 passes; VT_I4 with 1, or VT_EMPTY, gives E_INVALIDARG.
HRESULT PercentProgressAccessible::Check(const VARIANT& child) const {
  if (!m_pBar) return CO_E_OBJNOTCONNECTED;
  if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return E_INVALIDARG;
  return S_OK;
}

HRESULT PercentProgressAccessible::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // IAccessible derives from IDispatch and that from IUnknown, so one pointer serves all three.
  if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible)) {
    *object = static_cast<IAccessible*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG PercentProgressAccessible::AddRef() { return ++m_nRefs; }

ULONG PercentProgressAccessible::Release() {
  // The count is kept in a local because the member is gone after the delete; the atomic decrement
  // lets a single caller see zero.
  const ULONG refs = --m_nRefs;
  if (refs == 0) delete this;
  return refs;
}

HRESULT PercentProgressAccessible::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT PercentProgressAccessible::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT PercentProgressAccessible::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT PercentProgressAccessible::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

HRESULT PercentProgressAccessible::get_accChildCount(long* count) {
  if (!count) return E_POINTER;
  *count = 0;
  // The zero count is written even when the bar is gone; only the result code differs.
  return m_pBar ? S_OK : CO_E_OBJNOTCONNECTED;
}

HRESULT PercentProgressAccessible::get_accChild(VARIANT, IDispatch** dispatch) {
  if (!dispatch) return E_POINTER;
  *dispatch = nullptr;
  return E_INVALIDARG;
}

HRESULT PercentProgressAccessible::get_accName(VARIANT child, BSTR* name) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  return Answer(kBarAccessibleName, name);
}

HRESULT PercentProgressAccessible::get_accValue(VARIANT child, BSTR* value) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  // The text is worked out afresh on each call; Check has just ensured that m_pBar is not null.
  return Answer(BarAccessibleValue(*m_pBar), value);
}

HRESULT PercentProgressAccessible::get_accDescription(VARIANT child, BSTR* description) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  return Answer(m_pBar->Announcement(), description);
}

HRESULT PercentProgressAccessible::get_accRole(VARIANT child, VARIANT* role) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  if (!role) return E_POINTER;
  role->vt = VT_I4;
  role->lVal = ROLE_SYSTEM_PROGRESSBAR;
  return S_OK;
}

HRESULT PercentProgressAccessible::get_accState(VARIANT child, VARIANT* state) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  if (!state) return E_POINTER;
  long flags = STATE_SYSTEM_READONLY;
  // IsWindowVisible is also false when a parent window is hidden, so the bar then reports itself
  // invisible too.
  if (!::IsWindowVisible(m_hWnd)) flags |= STATE_SYSTEM_INVISIBLE;
  state->vt = VT_I4;
  state->lVal = flags;
  return S_OK;
}

HRESULT PercentProgressAccessible::get_accHelp(VARIANT child, BSTR* help) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  return Answer("", help);
}

HRESULT PercentProgressAccessible::get_accHelpTopic(BSTR* file, VARIANT child, long* topic) {
  // Both outputs are cleared before Check, so they hold defined values on failure too; either
  // pointer may be null.
  if (file) *file = nullptr;
  if (topic) *topic = 0;
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  return S_FALSE;
}

HRESULT PercentProgressAccessible::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  return Answer("", shortcut);
}

HRESULT PercentProgressAccessible::get_accDefaultAction(VARIANT child, BSTR* action) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  return Answer("", action);
}

HRESULT PercentProgressAccessible::accDoDefaultAction(VARIANT child) {
  if (const HRESULT checked = Check(child); FAILED(checked)) return checked;
  // Matches get_accDefaultAction, which names no action.
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT PercentProgressAccessible::put_accName(VARIANT, BSTR) { return E_NOTIMPL; }
HRESULT PercentProgressAccessible::put_accValue(VARIANT, BSTR) { return E_NOTIMPL; }

HRESULT PercentProgressAccessible::get_accParent(IDispatch** parent) { return m_pStandard->get_accParent(parent); }
HRESULT PercentProgressAccessible::get_accFocus(VARIANT* focus) { return m_pStandard->get_accFocus(focus); }
HRESULT PercentProgressAccessible::get_accSelection(VARIANT* selection) {
  return m_pStandard->get_accSelection(selection);
}
HRESULT PercentProgressAccessible::accSelect(long flags, VARIANT child) { return m_pStandard->accSelect(flags, child); }
// The child goes on unchecked; the standard object judges it.
HRESULT PercentProgressAccessible::accLocation(long* left, long* top, long* width, long* height, VARIANT child) {
  return m_pStandard->accLocation(left, top, width, height, child);
}
HRESULT PercentProgressAccessible::accNavigate(long direction, VARIANT start, VARIANT* end) {
  return m_pStandard->accNavigate(direction, start, end);
}
HRESULT PercentProgressAccessible::accHitTest(long left, long top, VARIANT* child) {
  return m_pStandard->accHitTest(left, top, child);
}

}  // namespace velmora::ui
