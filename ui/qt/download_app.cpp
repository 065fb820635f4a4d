#include "ui/qt/download_app.h"

#include <QSocketNotifier>

#include <memory>

#include "ui/qt/download_dlg.h"

namespace velmora {

CDownloadApp::CDownloadApp(int& argc, char** argv, std::vector<std::string> extraPorts, int stopSignalFd)
    : m_app(argc, argv), m_extraPorts(std::move(extraPorts)), m_stopSignalFd(stopSignalFd) {}

int CDownloadApp::InitInstance() {
  ui::DownloadDlgOptions options;
  options.extraPorts = m_extraPorts;
  ui::CDownloadDlg dlg(nullptr, options);
  m_pMainWnd = &dlg;  // before the window runs: the loader sets its title
  // Asked to end (the session closes, a service manager stops it): the
  // download stops and every event loop ends, a message box's included, so
  // the window closes the way it does when the user closes it.
  std::unique_ptr<QSocketNotifier> stopRequest;
  if (m_stopSignalFd >= 0) {
    stopRequest = std::make_unique<QSocketNotifier>(m_stopSignalFd, QSocketNotifier::Read);
    QObject::connect(stopRequest.get(), &QSocketNotifier::activated, [&dlg, &stopRequest] {
      stopRequest->setEnabled(false);
      dlg.OnClose();
      QCoreApplication::exit(0);
    });
  }
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return 0;
}

}  // namespace velmora
