#include "app/download_app.h"

#include "ui/download_dlg.h"

namespace velmora {

CDownloadApp::CDownloadApp(int& argc, char** argv, std::vector<std::string> extraPorts)
    : m_app(argc, argv), m_extraPorts(std::move(extraPorts)) {}

int CDownloadApp::InitInstance() {
  ui::DownloadDlgOptions options;
  options.extraPorts = m_extraPorts;
  ui::CDownloadDlg dlg(nullptr, options);
  m_pMainWnd = &dlg;  // before the window runs: the loader sets its title
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return 0;
}

}  // namespace velmora
