// velmora: the firmware sender's window.

#include <QtGlobal>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/qt/download_app.h"
#include "platform/posix/signal_fd.h"

namespace {

constexpr char kUsage[] =
    "usage: velmora [--port PATH]...\n"
    "\n"
    "Opens the Velmora window in the current directory: it loads qor.bin, offers the\n"
    "serial ports present, and sends the firmware to the device on START.\n"
    "\n"
    "  --port PATH   also offer PATH in the port list (repeatable), for a port the\n"
    "                scan does not find, such as a pseudo-terminal of velmora-cli simulate\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> extraPorts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      extraPorts.emplace_back(argv[++i]);
    } else if (std::strncmp(argv[i], "-", 1) == 0 && std::strcmp(argv[i], "-platform") != 0) {
      std::fprintf(stderr, "velmora: unknown option '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
#ifdef __linux__
  // Without a display Qt would stop with a message about platform plugins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "velmora: no display to open the window on (DISPLAY is not set); "
                         "velmora-cli flash sends the firmware from a terminal\n");
    return 1;
  }
#endif
  // Before Qt starts any thread, so that every thread leaves these signals to
  // the window, which stops a running download and closes.
  const velmora::SignalFd stopSignals({SIGTERM, SIGHUP});
  velmora::CDownloadApp theApp(argc, argv, extraPorts, stopSignals.Fd());
  return theApp.InitInstance();
}
