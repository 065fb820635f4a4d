#pragma once
// Text inside Velmora is UTF-8; Windows' wide functions take UTF-16. These
// convert at that border, so that names outside the ANSI code page survive.

#include <string>
#include <vector>

namespace velmora {

// Invalid UTF-8 becomes U+FFFD; so do unpaired surrogates the other way.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// The program's arguments, its own name first, from the UTF-16 command line.
std::vector<std::string> Utf8CommandLine();

}  // namespace velmora
