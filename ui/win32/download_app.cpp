#include "ui/win32/download_app.h"

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "download/port_info.h"
#include "image/system_error.h"
#include "platform/win32/utf16.h"
#include "ui/win32/app_name.h"
#include "ui/win32/download_dlg.h"
#include "velmora_version.h"
#include "window/window_command_line.h"

namespace velmora {

namespace {

// The command line as UTF-8, from its UTF-16 form: a folder outside the
// ANSI code page still arrives whole.
WindowCommandLine ReadCommandLine() {
  const std::vector<std::string> arguments = Utf8CommandLine();
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return ParseWindowCommandLine(static_cast<int>(argv.size()), argv.data(), [] { return DescribePorts(); });
}

PathKind KindOf(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // One that is there but cannot be looked at is named, and its load says why.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
                   error == ERROR_BAD_NETPATH || error == ERROR_INVALID_DRIVE
               ? PathKind::kMissing
               : PathKind::kFile;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder : PathKind::kFile;
}

// Makes the folder of FILE the current one, where the window finds qor.bin;
// the reason when it cannot, or when FILE is not qor.bin.
std::string WorkInFolderOf(const std::string& path) {
  const WorkFolder work = FolderToWorkIn(path, KindOf(path), NameCase::kIgnored);
  if (!work.error.empty()) return work.error;
  if (work.folder.empty() || ::SetCurrentDirectoryW(WideFromUtf8(work.folder).c_str())) return {};
  return "cannot open the folder " + work.folder + ": " + SystemErrorText(static_cast<int>(::GetLastError()));
}

// What the command line asks to be told instead of opening the window: the
// usage, the version, or why it cannot be followed; empty when nothing.
std::string AnswerInstead(const WindowCommandLine& commandLine) {
  if (commandLine.help) return kWindowUsage;
  if (commandLine.version) return kVersionText;
  switch (commandLine.error) {
    case CommandLineError::kNone:
      return {};
    case CommandLineError::kPort:
      return commandLine.errorText;  // with the candidates
    case CommandLineError::kUsage:
      break;
  }
  return commandLine.errorText + "\n\n" + kWindowUsage;
}

}  // namespace

int CDownloadApp::InitInstance() {
  const WindowCommandLine commandLine = ReadCommandLine();
  std::string answer = AnswerInstead(commandLine);
  if (answer.empty() && !commandLine.path.empty()) {
    const std::string folderError = WorkInFolderOf(commandLine.path);
    if (!folderError.empty()) answer = folderError;
  }
  if (!answer.empty()) {
    const bool told = commandLine.help || commandLine.version;
    ::MessageBoxW(nullptr, WideFromUtf8(answer).c_str(), WideFromUtf8(ui::ApplicationName()).c_str(),
                  told ? MB_ICONINFORMATION : MB_ICONEXCLAMATION);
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
