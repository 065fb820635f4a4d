// Text from records, settings and devices printed for a person: control
// characters and bytes that are not UTF-8 are shown escaped, never sent to
// the terminal to obey; the summary table keeps its columns with them.

#include "production/display_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmora::production {
namespace {

TEST(DisplayTextTest, ShowsControlCharactersEscaped) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"", ""},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"two\nlines\r\tx", "two\\nlines\\r\\tx"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"C:\\fw\\qor.bin", "C:\\fw\\qor.bin"},     // a backslash is itself
      {"Zürich · 東京 🙂", "Zürich · 東京 🙂"},  // UTF-8 as it is
      {"\xc2\x9b" "31m", "\\u009b31m"},          // C1 control (CSI) in UTF-8
      {"\xc2\x85", "\\u0085"},
      {"\x9b" "31m", "\\x9b31m"},                // a lone byte an 8-bit terminal takes as CSI
      {"\xc3", "\\xc3"},                          // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                 // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.text;
}

TEST(DisplayTextTest, TheTableShowsPortsAndReasonsEscaped) {
  BoardResult evil;
  evil.port = "/dev/tty\x1b[2J";
  evil.reason = "hook\nrm -rf";
  BoardResult good;
  good.port = "/dev/ttyUSB1";
  good.ok = true;
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  PrintTable(out, {evil, good});
  std::fclose(out);
  const std::string table(text, size);
  std::free(text);
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_NE(table.find("/dev/tty\\x1b[2J  failed: hook\\nrm -rf  "), std::string::npos) << table;
  EXPECT_NE(table.find("/dev/ttyUSB1     done                  "), std::string::npos) << table;
}

}  // namespace
}  // namespace velmora::production
