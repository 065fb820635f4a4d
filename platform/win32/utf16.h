#pragma once
// Text inside Velmora is UTF-8; Windows' wide functions take UTF-16. These
// convert at that border, so that names outside the ANSI code page survive.

#include <string>
#include <vector>

namespace velmora {

// Invalid UTF-8 becomes U+FFFD; so do unpaired surrogates the other way.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// The code page console programs (cmd among them) write in: the console's,
// or the OEM code page when this process has no console.
unsigned ConsoleCodePage();
// bytes as UTF-8: as they are when they are UTF-8, otherwise read in
// codePage. cutAtFront: bytes are the end of a longer text, so a UTF-8
// character may have lost its first bytes.
std::string TextAsUtf8(const std::string& bytes, unsigned codePage, bool cutAtFront);

// The program's arguments, its own name first, from the UTF-16 command line.
std::vector<std::string> Utf8CommandLine();

}  // namespace velmora
