// The program's arguments and its console: the arguments come from the
// UTF-16 command line (the narrow argv has them in the ANSI code page, where
// a name outside it is lost as "??"), and the console is told that text
// comes as UTF-8.

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) { return Utf8CommandLine(); }

void UseUtf8Console() { ::SetConsoleOutputCP(CP_UTF8); }

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

void PassBytesUnchanged(std::FILE* stream) {
  std::fflush(stream);  // what went before was written in the mode it was written for
  ::_setmode(::_fileno(stream), _O_BINARY);
}

bool TerminalSize(std::FILE* stream, int& rows, int& columns) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (!::GetConsoleScreenBufferInfo(handle, &info)) return false;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  return rows > 0 && columns > 0;
}

}  // namespace velmora
