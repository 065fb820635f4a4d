#include "tools/cli/text_encoding.h"

#include <algorithm>

namespace velmora::cli {

namespace {

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Whether the NUL bytes of text's start are those of ASCII written as
// UTF-16: every byte at one parity NUL, none at the other.
bool LooksLikeUtf16(std::string_view text) {
  const std::size_t length = std::min<std::size_t>(text.size() & ~std::size_t{1}, 256);
  if (length < 2) return false;
  std::size_t even = 0, odd = 0;
  for (std::size_t at = 0; at < length; ++at) (at % 2 ? odd : even) += text[at] == '\0';
  return (even == 0 && odd == length / 2) || (odd == 0 && even == length / 2);
}

}  // namespace

std::string WideTextProblem(std::string_view text) {
  const std::string fix = " (\"Unicode\" in Windows editors); save it as UTF-8";
  using namespace std::string_view_literals;
  if (StartsWith(text, "\xFF\xFE\0\0"sv) || StartsWith(text, "\0\0\xFE\xFF"sv)) return "it is UTF-32" + fix;
  if (StartsWith(text, "\xFF\xFE"sv) || StartsWith(text, "\xFE\xFF"sv) || LooksLikeUtf16(text)) {
    return "it is UTF-16" + fix;
  }
  return {};
}

}  // namespace velmora::cli
