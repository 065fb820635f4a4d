#pragma once
// The application object: creates the one main window, runs it modally and
// lets the process end when it closes.

#include <QApplication>

#include <string>
#include <vector>

namespace velmora::ui {
class CDownloadDlg;
}

namespace velmora {

class CDownloadApp {
 public:
  CDownloadApp(int& argc, char** argv, std::vector<std::string> extraPorts);
  // Runs the main window to its end; returns 0 in every case.
  int InitInstance();

  ui::CDownloadDlg* m_pMainWnd = nullptr;

 private:
  QApplication m_app;
  std::vector<std::string> m_extraPorts;
};

}  // namespace velmora
