// Preloaded into velmora-cli by the tests: emulates the modem lines that
// pseudo-terminals lack. TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC act on
// emulated DTR and RTS (velmora-cli has one port, so one pair of lines, and
// they answer even once the device hung up), which start high as a real port's do
// once opened; every change is appended to the file named by
// VELMORA_MODEM_LOG as a line "DTR=d RTS=r". Every other ioctl goes through.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

int g_lines = TIOCM_DTR | TIOCM_RTS;

void Log() {
  const char* path = std::getenv("VELMORA_MODEM_LOG");
  if (!path) return;
  char line[32];
  const int length = std::snprintf(line, sizeof line, "DTR=%d RTS=%d\n", (g_lines & TIOCM_DTR) ? 1 : 0,
                                   (g_lines & TIOCM_RTS) ? 1 : 0);
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line, static_cast<std::size_t>(length));
  ::close(fd);
}

int Emulate(unsigned long request, int* bits) {
  const int before = g_lines;
  const int mask = TIOCM_DTR | TIOCM_RTS;
  switch (request) {
    case TIOCMGET: *bits = g_lines; return 0;
    case TIOCMSET: g_lines = *bits & mask; break;
    case TIOCMBIS: g_lines |= *bits & mask; break;
    case TIOCMBIC: g_lines &= ~(*bits & mask); break;
  }
  if (g_lines != before) Log();
  return 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) {
    return Emulate(request, static_cast<int*>(argument));
  }
  using Ioctl = int (*)(int, unsigned long, ...);
  static const auto real = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, request, argument);
}
