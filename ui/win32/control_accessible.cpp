/*
 * Answers accessibility questions about a control by subclassing its window and wrapping the
 * system's standard object for it. NameControl attaches a NamedControl to the window, and
 * NamedControlProc builds the ControlAccessible from it when the client area is first asked for.
 * That object answers name, role, value and description from the given settings or the live window
 * text, and passes other questions on. The subclass holds one reference until the window is
 * destroyed; clients hold their own, so the object can outlive the window.
 */
#include "ui/win32/control_accessible.h"

#include <commctrl.h>
#include <oleacc.h>

#include <atomic>
#include <utility>

#include "platform/win32/utf16.h"

namespace velmora::ui {

// Interface IDs by __uuidof: with mingw-w64, IID_IAccessible can resolve to
// oleacc.dll's import stub instead of the GUID.

namespace {

// A text answer: S_FALSE with a null string when there is none.
HRESULT Answer(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = text.empty() ? nullptr : ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (text.empty()) return S_FALSE;
  // With text present, a null string can only mean that the allocation failed.
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::wstring WindowTextOf(HWND hwnd) {
  // The length leaves out the terminating zero, but GetWindowTextW needs room for it. "START"
  // makes a buffer of 6, cut back to 5 by the count actually copied.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Reference counted and deleted by its last Release, so it must live on the heap; the private
// constructor leaves Create as the way to make one.
class ControlAccessible final : public IAccessible {
 public:
  static ControlAccessible* Create(HWND hwnd, const ControlAccessibility& accessibility) {
    IAccessible* standard = nullptr;
    const HRESULT made =
        ::CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&standard));
    if (FAILED(made) || !standard) return nullptr;
    // The reference that came with standard passes to the new object, whose destructor releases
    // it.
    return new ControlAccessible(hwnd, accessibility, standard);
  }
  // Only the handle is cleared. The standard object stays referenced, because the forwarding
  // methods still call through it before Connected checks the handle.
  void Detach() { m_hWnd = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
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
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members are gone after the delete.
    const ULONG refs = --m_nRefs;
    if (refs == 0) delete this;
    return refs;
  }
  // IDispatch: no type information; clients call IAccessible directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible: what the window gives the control for itself; its
  // children, if any, are the standard object's.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!IsSelf(child)) return Connected(m_pStandard->get_accName(child, name));
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    // With no name given, the text is read afresh at each question, so a button that changes from
    // START to STOP changes its name too.
    return Answer(m_name.empty() ? WindowTextOf(m_hWnd) : m_name, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    // With textIsValue set, a closed list showing "COM3" has the value "COM3"; otherwise the
    // standard object decides.
    if (!IsSelf(child) || !m_bTextIsValue) return Connected(m_pStandard->get_accValue(child, value));
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    return Answer(WindowTextOf(m_hWnd), value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    // An empty description is left to the standard object rather than answered as none.
    if (!IsSelf(child) || m_description.empty()) return Connected(m_pStandard->get_accDescription(child, description));
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    return Answer(m_description, description);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!IsSelf(child)) return Connected(m_pStandard->get_accRole(child, role));
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    if (!role) return E_POINTER;
    role->vt = VT_I4;
    role->lVal = m_nRole;
    return S_OK;
  }

  // IAccessible: the standard object's
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return Connected(m_pStandard->get_accParent(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return Connected(m_pStandard->get_accChildCount(count));
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** dispatch) override {
    return Connected(m_pStandard->get_accChild(child, dispatch));
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return Connected(m_pStandard->get_accState(child, state));
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return Connected(m_pStandard->get_accHelp(child, help));
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return Connected(m_pStandard->get_accHelpTopic(file, child, topic));
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return Connected(m_pStandard->get_accKeyboardShortcut(child, shortcut));
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override { return Connected(m_pStandard->get_accFocus(focus)); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    return Connected(m_pStandard->get_accSelection(selection));
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return Connected(m_pStandard->get_accDefaultAction(child, action));
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return Connected(m_pStandard->accSelect(flags, child));
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    return Connected(m_pStandard->accLocation(left, top, width, height, child));
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    return Connected(m_pStandard->accNavigate(direction, start, end));
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
    return Connected(m_pStandard->accHitTest(left, top, child));
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return Connected(m_pStandard->accDoDefaultAction(child));
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  ControlAccessible(HWND hwnd, const ControlAccessibility& accessibility, IAccessible* standard)
      : m_hWnd(hwnd),
        m_name(WideFromUtf8(accessibility.name)),
        m_description(WideFromUtf8(accessibility.description)),
        m_nRole(accessibility.role),
        m_bTextIsValue(accessibility.textIsValue),
        m_pStandard(standard) {}
  ~ControlAccessible() { m_pStandard->Release(); }

  // A client names the control itself by VT_I4 with CHILDID_SELF; anything else is a question
  // about a child.
  static bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }
  // The standard object's answer while the control exists.
  HRESULT Connected(HRESULT answer) const { return m_hWnd ? answer : CO_E_OBJNOTCONNECTED; }

  // Starts at 1 for the creator, so Create's caller must Release without a matching AddRef.
  std::atomic<ULONG> m_nRefs{1};
  HWND m_hWnd;  // null once the control has gone
  const std::wstring m_name, m_description;
  const long m_nRole;
  const bool m_bTextIsValue;
  IAccessible* m_pStandard;  // the system's object for the control's client area
};

// What a named control carries: its accessibility, and the object made at
// the first question.
struct NamedControl {
  ControlAccessibility accessibility;
  // Holds one reference once made. It stays null when creation fails, and the next question tries
  // again.
  ControlAccessible* object = nullptr;
};

// Identifies the subclass together with the procedure's address, so setting and removing it must
// use the same value.
constexpr UINT_PTR kSubclassId = 0x7e1a;

LRESULT CALLBACK NamedControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                  DWORD_PTR data) {
  auto* named = reinterpret_cast<NamedControl*>(data);
  // OBJID_CLIENT is a negative 32-bit value. Comparing only the low 32 bits of lParam matches it
  // whether or not a 64-bit lParam was sign-extended.
  if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
    if (!named->object) named->object = ControlAccessible::Create(hwnd, named->accessibility);
    // __uuidof, not IID_IAccessible: see above.
    if (named->object) return ::LresultFromObject(__uuidof(IAccessible), wParam, named->object);
  } else if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(hwnd, NamedControlProc, kSubclassId);
    // Detach comes first, since Release may delete the object; if a client still holds it, it must
    // no longer use the handle.
    if (named->object) {
      named->object->Detach();
      named->object->Release();
    }
    // The subclass is already removed, so no later message brings this pointer back, and the
    // default call below does not use it.
    delete named;
  }
  return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

bool NameControl(HWND control, ControlAccessibility accessibility) {
  if (!::IsWindow(control)) return false;
  auto* named = new NamedControl{std::move(accessibility)};
  // On success the window owns named, and WM_NCDESTROY frees it; on failure it is still ours to
  // delete.
  if (::SetWindowSubclass(control, NamedControlProc, kSubclassId, reinterpret_cast<DWORD_PTR>(named))) return true;
  delete named;
  return false;
}

}  // namespace velmora::ui
