// velmora: the firmware sender's window.

#include <QtGlobal>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "download/port_info.h"
#include "platform/posix/signal_fd.h"
#include "ui/qt/download_app.h"
#include "velmora_version.h"
#include "window/window_command_line.h"

namespace {

velmora::PathKind KindOf(const std::string& path) {
  std::error_code error;
  switch (std::filesystem::status(path, error).type()) {
    case std::filesystem::file_type::not_found:
      return velmora::PathKind::kMissing;
    case std::filesystem::file_type::directory:
      return velmora::PathKind::kFolder;
    default:
      return velmora::PathKind::kFile;  // one that cannot be looked at is named, and its load says why
  }
}

// Makes the folder of FILE the current one, where the window finds qor.bin;
// the reason when it cannot, or when FILE is not qor.bin.
std::string WorkInFolderOf(const std::string& path) {
  if (path.empty()) return {};
  const velmora::WorkFolder work = velmora::FolderToWorkIn(path, KindOf(path), velmora::NameCase::kExact);
  if (!work.error.empty() || work.folder.empty()) return work.error;
  std::error_code error;
  std::filesystem::current_path(work.folder, error);
  return error ? "cannot open the folder " + work.folder + ": " + error.message() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  velmora::WindowCommandLine commandLine =
      velmora::ParseWindowCommandLine(argc, argv, [] { return velmora::DescribePorts(); }, {"-platform"});
  if (commandLine.help) {
    std::fputs(velmora::kWindowUsage, stdout);
    return 0;
  }
  if (commandLine.version) {
    std::printf("%s\n", velmora::kVersionText);
    return 0;
  }
  if (commandLine.error != velmora::CommandLineError::kNone) {
    const bool usage = commandLine.error == velmora::CommandLineError::kUsage;
    std::fprintf(stderr, "velmora: %s\n%s", commandLine.errorText.c_str(), usage ? velmora::kWindowUsage : "");
    return 2;
  }
  const std::string folderError = WorkInFolderOf(commandLine.path);
  if (!folderError.empty()) {
    std::fprintf(stderr, "velmora: %s\n", folderError.c_str());
    return 2;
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
  velmora::CDownloadApp theApp(argc, argv, commandLine.extraPorts, stopSignals.Fd());
  return theApp.InitInstance();
}
