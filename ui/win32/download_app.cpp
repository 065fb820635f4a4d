#include "ui/win32/download_app.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <string>

#include "ui/win32/app_name.h"
#include "ui/win32/command_line.h"
#include "ui/win32/download_dlg.h"

namespace velmora {

int CDownloadApp::InitInstance() {
  const ui::CommandLine commandLine = ui::ParseCommandLine(__argc, __argv);
  if (commandLine.help || !commandLine.error.empty()) {
    const std::string text = commandLine.help ? ui::kUsage : commandLine.error + "\n\n" + ui::kUsage;
    ::MessageBoxA(nullptr, text.c_str(), ui::ApplicationName().c_str(),
                  commandLine.help ? MB_ICONINFORMATION : MB_ICONEXCLAMATION);
    return 0;
  }
  ::InitCommonControls();  // the progress control's window class
  ui::DownloadDlgOptions options;
  options.extraPorts = commandLine.extraPorts;
  ui::CDownloadDlg dlg(nullptr, std::move(options));
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return 0;
}

}  // namespace velmora
