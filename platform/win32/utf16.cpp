/*
 * Converts text between UTF-8 and UTF-16 by calling Windows twice: once to measure, once to fill a
 * string of exactly that size. TextAsUtf8 takes bytes in another code page through UTF-16 to
 * UTF-8, and Utf8CommandLine converts the arguments Windows has split. The functions share no
 * state.
 */
#include "platform/win32/utf16.h"

#include <windows.h>
#include <shellapi.h>

namespace velmora {

std::wstring WideFromUtf8(const std::string& text) {
  // The conversion call fails on a size of 0, so empty text returns first.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

namespace {

// The strict flag makes a malformed sequence return 0; empty input would too, so it is accepted
// beforehand.
bool IsUtf8(const char* bytes, std::size_t count) {
  return count == 0 || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(count), nullptr,
                                             0) > 0;
}

}  // namespace

unsigned ConsoleCodePage() {
  const UINT console = ::GetConsoleOutputCP();
  return console != 0 ? console : ::GetOEMCP();
}

std::string TextAsUtf8(const std::string& bytes, unsigned codePage, bool cutAtFront) {
  if (IsUtf8(bytes.data(), bytes.size())) return bytes;
  if (cutAtFront) {
    // A character has at most three continuation bytes. If E2 82 AC lost its E2, 82 AC is left and
    // skip becomes 2.
    std::size_t skip = 0;
    while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
    // If the rest is still not UTF-8, all the bytes, skipped ones included, are read in codePage.
    if (skip > 0 && IsUtf8(bytes.data() + skip, bytes.size() - skip)) return bytes.substr(skip);
  }
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return bytes;  // an unknown code page: the JSON writer shows the bytes as U+FFFD
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
  return Utf8FromWide(wide);
}

std::vector<std::string> Utf8CommandLine() {
  std::vector<std::string> arguments;
  int count = 0;
  // The array is one block, freed once its strings are converted.
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace velmora
