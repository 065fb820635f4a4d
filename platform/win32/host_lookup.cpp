// A host's name looked up as the doctor does it: once, waiting for as long
// as the resolver takes (the caller bounds the wait).

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/platform.h"

namespace velmora {

bool LookUpHost(const std::string& host, const std::string& service, std::string& why) {
  WSADATA winsock;
  ::WSAStartup(MAKEWORD(2, 2), &winsock);  // the look-up below needs it; the connection starts its own
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    why = ::gai_strerror(status);
    return false;
  }
  ::freeaddrinfo(found);
  return true;
}

}  // namespace velmora
