// What a station needs of Linux: random bytes for its token, the USB path
// that names a slot, and the desktop's browser.

#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/port_info.h"

extern char** environ;

namespace velmora {

bool RandomBytes(void* buffer, std::size_t size) {
  auto* at = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::getrandom(at, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string PortLocation(const std::string& port) { return UsbPathUnder(port, "/sys"); }

void SetListeningSocketOptions(std::uintptr_t socket) {
  // SO_REUSEADDR lets a restart bind past connections still closing; unlike
  // SO_REUSEPORT it never lets a second listener share the port.
  const int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool OpenInBrowser(const std::string& url) {
  // A desktop session says so; on a console or over ssh there is no browser to open.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // xdg-open hands the address over and ends; it is not waited for (SIGCHLD
  // is left at its default, so the system does not keep it as a zombie for long).
  return error == 0;
}

}  // namespace velmora
