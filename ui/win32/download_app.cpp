#include "ui/win32/download_app.h"

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "image/system_error.h"
#include "platform/win32/utf16.h"
#include "ui/win32/app_name.h"
#include "ui/win32/command_line.h"
#include "ui/win32/download_dlg.h"

namespace velmora {

namespace {

// The command line as UTF-8, from its UTF-16 form: a folder outside the
// ANSI code page still arrives whole.
ui::CommandLine ReadCommandLine() {
  const std::vector<std::string> arguments = Utf8CommandLine();
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return ui::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Makes the folder of FILE the current one, where the window finds qor.bin;
// the reason when it cannot.
std::string WorkInFolderOf(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  const bool isFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  const std::string folder = ui::FolderToWorkIn(path, isFolder);
  if (folder.empty() || ::SetCurrentDirectoryW(WideFromUtf8(folder).c_str())) return {};
  return "cannot open the folder " + folder + ": " + SystemErrorText(static_cast<int>(::GetLastError()));
}

}  // namespace

int CDownloadApp::InitInstance() {
  ui::CommandLine commandLine = ReadCommandLine();
  if (commandLine.error.empty() && !commandLine.help && !commandLine.path.empty()) {
    commandLine.error = WorkInFolderOf(commandLine.path);
  }
  if (commandLine.help || !commandLine.error.empty()) {
    const std::string text = commandLine.help ? ui::kUsage : commandLine.error + "\n\n" + ui::kUsage;
    ::MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(ui::ApplicationName()).c_str(),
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
