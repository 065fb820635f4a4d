#pragma once
// What a file of text (the configuration file, a port list) is said to be
// when it is not UTF-8: Windows editors save "Unicode" text as UTF-16, whose
// byte-order mark and NUL bytes would otherwise be called binary.

#include <string>
#include <string_view>

namespace velmora::cli {

// "it is UTF-16 ...; save it as UTF-8" for text in UTF-16 or UTF-32 (a
// byte-order mark, or no mark and a NUL in every other byte of its start,
// as ASCII in UTF-16 has), else empty.
std::string WideTextProblem(std::string_view text);

}  // namespace velmora::cli
