// What a station needs of Windows: random bytes for its token, and the
// default browser. Slots are named by their ports here.

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

bool RandomBytes(void* buffer, std::size_t size) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

std::string PortLocation(const std::string&) { return {}; }

void MakeSocketNonBlocking(std::uintptr_t socket) {
  u_long on = 1;
  ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on);
}

bool WaitForSocket(std::uintptr_t socket, bool forWriting, int milliseconds) {
  WSAPOLLFD polled{static_cast<SOCKET>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  return ::WSAPoll(&polled, 1, milliseconds) > 0;
}

long ReceiveFromSocket(std::uintptr_t socket, char* buffer, std::size_t size) {
  return ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
}

long SendToSocket(std::uintptr_t socket, const char* data, std::size_t size) {
  return ::send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
}

bool SocketWouldBlock() {
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

void ShutSocket(std::uintptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(std::uintptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

void SetListeningSocketOptions(std::uintptr_t socket) {
  // Nobody else may bind the address while the station listens on it.
  const BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

// Windows has no soft limit on a program's sockets and handles to raise.
void RaiseOpenFileLimit() {}

bool OpenInBrowser(const std::string& url) {
  const std::wstring wide = WideFromUtf8(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace velmora
