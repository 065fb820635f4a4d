// Error texts and fixes on Windows: GetLastError numbers through FormatMessage.

#include <windows.h>

#include "download/serial_port.h"
#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace velmora {

std::string SystemErrorText(int code) {
  // The wide form, turned into UTF-8: the narrow one answers in the ANSI code
  // page, which a UTF-8 console shows garbled for any accented letter.
  wchar_t text[512] = {};
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, sizeof text / sizeof text[0], nullptr);
  std::string message = Utf8FromWide(std::wstring(text, length));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

std::string PortErrorFix(PortErrorKind kind) {
  if (kind == PortErrorKind::kBusy) return "close the program that holds it, such as a terminal program";
  return {};
}

}  // namespace velmora
