#pragma once
// The percent progress bar as Microsoft Active Accessibility sees it: a
// progress bar (ROLE_SYSTEM_PROGRESSBAR), read only, named as both windows
// name it, whose value is the text the bar shows and whose description is
// the last download result announced. Where it sits, its parent and hit
// testing are the system's standard object for the window's client area.
//
// The bar hands one out for WM_GETOBJECT with OBJID_CLIENT and detaches it
// when the bar goes; a client may hold it longer, and then gets
// CO_E_OBJNOTCONNECTED. User-interface thread (COM brings other callers there).

#include <windows.h>
#include <oleacc.h>

#include <atomic>

namespace velmora::ui {

class CPercentProgressCtrl;

class PercentProgressAccessible : public IAccessible {
 public:
  // Returns null when the standard object cannot be made. One reference.
  static PercentProgressAccessible* Create(HWND hwnd, CPercentProgressCtrl* bar);
  // The bar is going: no call reaches it any more.
  void Detach();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch: no type information; clients call IAccessible directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  // IAccessible: what the bar answers itself
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** dispatch) override;
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override;
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override;
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;
  // IAccessible: the standard object's
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override;
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override;
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override;
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override;

 private:
  PercentProgressAccessible(HWND hwnd, CPercentProgressCtrl* bar, IAccessible* standard);
  ~PercentProgressAccessible();
  // S_OK for the bar itself; E_INVALIDARG for a child (it has none);
  // CO_E_OBJNOTCONNECTED once detached.
  HRESULT Check(const VARIANT& child) const;

  std::atomic<ULONG> m_nRefs{1};
  HWND m_hWnd;
  CPercentProgressCtrl* m_pBar;  // null once detached
  IAccessible* m_pStandard;      // the system's object for the client area
};

}  // namespace velmora::ui
