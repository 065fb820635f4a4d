// velmora.exe: the firmware sender's window.

#include <windows.h>
#include <objbase.h>

#include "ui/win32/download_app.h"

namespace {

velmora::CDownloadApp theApp;

}  // namespace

// The window's thread is a COM apartment: a screen reader in another process
// reaches the progress bar's accessible object through COM's marshalling.
int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int result = theApp.InitInstance();
  if (SUCCEEDED(com)) ::CoUninitialize();
  return result;
}
