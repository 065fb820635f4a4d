#pragma once
// The application object: reads the command line, creates the one main
// window, runs it modally and lets the process end when it closes.

namespace velmora::ui {
class Dialog;
}

namespace velmora {

class CDownloadApp {
 public:
  // Runs the main window to its end; returns 0 in every case.
  int InitInstance();

  ui::Dialog* m_pMainWnd = nullptr;  // the main window, while it runs
};

}  // namespace velmora
