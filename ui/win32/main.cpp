// velmora.exe: the firmware sender's window.

#include <windows.h>

#include "ui/win32/download_app.h"

namespace {

velmora::CDownloadApp theApp;

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
  return theApp.InitInstance();
}
