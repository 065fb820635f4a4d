/*
 * Reads a configuration file into memory, but only when it is a regular file of limited size that
 * passes a check of its owner and mode. ReadConfigFile opens the path once, and every later step
 * works on that descriptor, so the file examined is the file read. A refusal or a system error
 * ends in false with the reason in why; text holds the contents only after true.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/system_error.h"
#include "platform/platform.h"

namespace velmora {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

// The mask drops the file type bits and leaves at most four octal digits: 0100664 becomes "0664".
std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A group that holds its owner alone (a user private group, as Debian makes
// one per user): its members writing the file is the owner writing it.
bool OwnersPrivateGroup(uid_t owner, gid_t groupId) {
  const passwd* user = ::getpwuid(owner);
  if (!user || user->pw_gid != groupId) return false;
  // A copy, because the entry getpwuid returns may be overwritten by a later lookup.
  const std::string userName = user->pw_name;
  const struct group* entry = ::getgrgid(groupId);
  if (!entry || userName != entry->gr_name) return false;
  // An empty member list passes too: the owner belongs to the group through the passwd entry and
  // need not be listed.
  for (char** member = entry->gr_mem; *member; ++member) {
    if (userName != *member) return false;
  }
  return true;
}

// Why someone other than this user or root could change what the file says, or empty.
std::string TrustProblem(const struct stat& info) {
  const uid_t me = ::geteuid();
  if (info.st_uid != me && info.st_uid != 0) {
    const passwd* owner = ::getpwuid(info.st_uid);
    return "it belongs to another user (" + (owner ? std::string(owner->pw_name) : "uid " + std::to_string(info.st_uid)) +
           "), and its settings could run a program as you; use a copy of your own";
  }
  // Mode 0664 passes when the group is the owner's private one; 0666 is refused whatever the
  // group.
  const bool groupWrites = (info.st_mode & S_IWGRP) != 0 && !OwnersPrivateGroup(info.st_uid, info.st_gid);
  if (groupWrites || (info.st_mode & S_IWOTH) != 0) {
    return "others can change it (mode " + OctalMode(info.st_mode) +
           "), and its settings could run a program as you; make it writable by its owner alone (chmod go-w)";
  }
  return {};
}

}  // namespace

bool ConfigOwnerChecked() { return true; }

bool ReadConfigFile(const std::string& path, std::string& text, std::string& why) {
  // O_NONBLOCK: a FIFO in the file's place must not hold the program in open().
  const Descriptor file(InjectFault(FaultPoint::kConfigOpen)
                            ? -1
                            : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    why = SystemErrorText(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    why = SystemErrorText(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    why = "it is a folder, not a file";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    why = "it is not a regular file";
    return false;
  }
  if (why = TrustProblem(info); !why.empty()) return false;
  if (static_cast<std::size_t>(info.st_size) > kMaxConfigBytes) {
    why = "it is larger than 1 MiB";
    return false;
  }
  // One byte more than the limit, so that a file that grew after fstat shows itself by filling the
  // extra byte instead of being cut off unnoticed.
  text.assign(kMaxConfigBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = InjectFault(FaultPoint::kConfigRead) ? -1 : ::read(file.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = SystemErrorText(errno);
      return false;
    }
    // The end of the file; a short read before it only moves got forward, and the loop asks for
    // the rest.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxConfigBytes) {  // it grew meanwhile
    why = "it is larger than 1 MiB";
    return false;
  }
  text.resize(got);
  return true;
}

}  // namespace velmora
