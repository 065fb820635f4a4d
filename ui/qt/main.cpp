// velmora: the firmware sender's window.

#include <QtGlobal>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/qt/download_app.h"
#include "download/port_info.h"
#include "platform/posix/signal_fd.h"
#include "velmora_version.h"

namespace {

constexpr char kUsage[] =
    "usage: velmora [--port PORT]... | --version\n"
    "\n"
    "Opens the Velmora window in the current directory: it loads qor.bin, offers the\n"
    "serial ports present, and sends the firmware to the device on START.\n"
    "\n"
    "  --port PORT   also offer PORT in the port list (repeatable): a port the scan\n"
    "                does not find (a pseudo-terminal of velmora-cli simulate), or\n"
    "                rfc2217://HOST:PORT or tcp://HOST:PORT for a network serial server\n"
    "  --version     print the version\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> extraPorts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", velmora::kVersionText);
      return 0;
    }
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      // A by-id name, usb:VID:PID or serial number becomes the one port it names.
      const velmora::PortPattern port = velmora::ResolvePortPattern(argv[++i], velmora::DescribePorts());
      if (!port.error.empty()) {
        std::fprintf(stderr, "velmora: %s\n", port.error.c_str());
        return 2;
      }
      extraPorts.push_back(port.path);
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
