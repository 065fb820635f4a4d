// A program the shell-command tests start through cmd.exe. "print A B ..."
// prints its arguments, one per line, as it received them; "write N" writes
// "reached" to the handle numbered N (which it has only if it inherited
// it); "hold MS" keeps its output open for MS milliseconds.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "print") == 0) {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    DWORD written = 0;
    return ::WriteFile(handle, "reached", 7, &written, nullptr) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    ::Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  return 2;
}
