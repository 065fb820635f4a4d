#pragma once
// The application object: creates the one main window, runs it modally and
// lets the process end when it closes.

#include <QApplication>
#include <QWidget>

#include <string>
#include <vector>

namespace velmora {

class CDownloadApp {
 public:
  // stopSignalFd: a descriptor that turns readable when the process is asked
  // to end (SIGTERM, SIGHUP); -1 for none.
  CDownloadApp(int& argc, char** argv, std::vector<std::string> extraPorts, int stopSignalFd = -1);
  // Runs the main window to its end; returns 0 in every case.
  int InitInstance();

  QWidget* m_pMainWnd = nullptr;  // the main window, while it runs

 private:
  QApplication m_app;
  std::vector<std::string> m_extraPorts;
  int m_stopSignalFd;
};

}  // namespace velmora
