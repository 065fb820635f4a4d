// The program's arguments and its terminal: text is UTF-8 bytes throughout,
// so the arguments come as they are and a terminal needs telling nothing.

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace velmora {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void UseUtf8Console() {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

void PassBytesUnchanged(std::FILE* /*stream*/) {}
bool TerminalSize(std::FILE* stream, int& rows, int& columns) {
  struct winsize size {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

}  // namespace velmora
