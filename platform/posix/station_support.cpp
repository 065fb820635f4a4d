// What a station needs of Linux: random bytes for its token, the USB path
// that names a slot, descriptors enough, and the desktop's browser.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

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

void MakeSocketNonBlocking(std::uintptr_t socket) {
  const int fd = static_cast<int>(socket);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool WaitForSocket(std::uintptr_t socket, bool forWriting, int milliseconds) {
  pollfd polled{static_cast<int>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  return ::poll(&polled, 1, milliseconds) > 0;
}

long ReceiveFromSocket(std::uintptr_t socket, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(static_cast<int>(socket), buffer, size, 0));
}

long SendToSocket(std::uintptr_t socket, const char* data, std::size_t size) {
  return static_cast<long>(::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL));
}

bool SocketWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

void ShutSocket(std::uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(std::uintptr_t socket) { ::close(static_cast<int>(socket)); }

namespace {

// The launch page of this process, removed when the program ends.
struct LaunchPage {
  std::string path;
  ~LaunchPage() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// The session's private folder (XDG_RUNTIME_DIR: the user's own, mode
// 0700), or empty when there is none that only this user can read.
std::string PrivateFolder() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  struct stat info{};
  if (!folder || *folder != '/' || ::lstat(folder, &info) != 0) return {};
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) return {};
  return folder;
}

// Writes a page that sends the browser on to url into a file only this
// user may read; its path, or empty.
std::string WriteLaunchPage(const std::string& url) {
  const std::string folder = PrivateFolder();
  if (folder.empty()) return {};
  static LaunchPage page;
  const std::string path = folder + "/velmora-station-" + std::to_string(::getpid()) + ".html";
  const std::string partial = path + ".part";
  ::unlink(partial.c_str());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  // The address is the program's own (hex and digits): nothing in it needs escaping.
  const std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                           "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">"
                           "<title>Velmora station</title></head>\n<body><p><a href=\"" + url +
                           "\">Open the station's page</a></p></body></html>\n";
  const bool written = ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
  ::close(fd);
  if (!written || ::rename(partial.c_str(), path.c_str()) != 0) {
    ::unlink(partial.c_str());
    return {};
  }
  page.path = path;
  return path;
}

}  // namespace

void RaiseOpenFileLimit() {
  // The soft limit is often 1024 while the hard one is far higher: a station
  // serving its page beside many boards may use the hard one.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool OpenInBrowser(const std::string& url) {
  // A desktop session says so; on a console or over ssh there is no browser to open.
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return false;
  // Every user of the machine reads every command line (/proc/PID/cmdline):
  // xdg-open is handed a file of this user's that carries the address.
  const std::string page = WriteLaunchPage(url);
  if (page.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string file = "file://" + page;
  char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  // xdg-open hands the page over and ends: reaped then, so that it does not
  // stay a zombie for as long as the station runs.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace velmora
